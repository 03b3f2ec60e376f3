// Who makes the program and where to find them.
#pragma once

#include <QString>
#include <QUrl>

inline const QString kProgramTitle = QStringLiteral("Dornvale Trevanix");
inline const QString kProgramVersionLine = QStringLiteral("Trevanix 1.1");
inline const QString kMakerName = QStringLiteral("Dornvale Software");
inline const QString kMakerWebAddress = QStringLiteral("https://www.dornvale.example/");

// The page the sponsor banner opens; "Ref" tells the site which program sent
// the visitor.
inline QUrl MakerPageUrl() {
    return QUrl(kMakerWebAddress + QStringLiteral("?Ref=Trevanix"));
}

#include "settings/settingslocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kFileName[] = "halvoren.ini";
constexpr char kConfigSubfolder[] = "trevanix";

bool SameFolder(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Compared as the folders they resolve to: /bin is /usr/bin on a merged /usr.
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    const QString canonicalB = QFileInfo(b).canonicalFilePath();
    if (canonicalA.isEmpty() || canonicalB.isEmpty())
        return QDir::cleanPath(a) == QDir::cleanPath(b);
    return canonicalA == canonicalB;
}

// The file is replaced by renaming a new one over it, which needs the folder
// writable (and searchable); the file's own permissions alone do not decide.
bool FolderIsWritable(const QString& folder) {
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

QString ConfigHome(const SettingsPlaces& places) {
    if (!places.xdgConfigHome.isEmpty() && QDir::isAbsolutePath(places.xdgConfigHome))
        return places.xdgConfigHome;
    return QDir(places.homeFolder).filePath(QStringLiteral(".config"));
}

} // namespace

SettingsLocation ChooseSettingsLocation(const SettingsPlaces& places) {
    if (!SameFolder(places.programFolder, places.installedFolder) &&
        FolderIsWritable(places.programFolder))
        return {QDir(places.programFolder).filePath(QLatin1String(kFileName))};
    const QString folder = QDir::cleanPath(QDir(ConfigHome(places)).filePath(kConfigSubfolder));
    return {QDir(folder).filePath(QLatin1String(kFileName)), folder};
}

SettingsLocation CurrentSettingsLocation() {
    return ChooseSettingsLocation({
        .programFolder = QCoreApplication::applicationDirPath(),
#ifdef TREVANIX_INSTALLED_BINDIR
        .installedFolder = QStringLiteral(TREVANIX_INSTALLED_BINDIR),
#endif
        .xdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME"),
        .homeFolder = QDir::homePath(),
    });
}

void MakeSettingsFolder(const QString& folderToMake) {
    if (folderToMake.isEmpty())
        return;
    // Each missing folder on the way (~/.config may be missing too) is made
    // private to the user, as the freedesktop base directory rules ask.
    const QString folder = QDir::cleanPath(folderToMake);
    for (qsizetype end = folder.indexOf(u'/', 1);; end = folder.indexOf(u'/', end + 1)) {
        const QString part = end < 0 ? folder : folder.left(end);
        if (!QFileInfo(part).isDir())
            ::mkdir(QFile::encodeName(part).constData(), 0700);
        if (end < 0)
            break;
    }
}

// The log pane: an editable plain-text pane that holds the log itself. Lines
// come in batches, each added with one insertion so that a pane with millions
// of lines stays responsive.
#pragma once

#include "report/log.h"

#include <QPlainTextEdit>

class LogPane : public QPlainTextEdit, public Log {
    Q_OBJECT
public:
    explicit LogPane(QWidget* parent = nullptr);

    void Clear() override;
    void AppendLines(std::string_view lines) override;
};

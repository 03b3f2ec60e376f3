// The "Exporters" window: the live table of exporter streams, the line about
// this computer's own drops and failures below it, and Copy and Save as CSV. Non-modal;
// it reads the figures a few times a second while it is shown.
#pragma once

#include "collector/listenerhealth.h"
#include "exporters/exporteraccounting.h"

#include <QString>
#include <QWidget>

#include <functional>

class ExporterTableModel;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class SaveLogDialog;

// What the window shows, read on each refresh.
struct ExportersFigures {
    ExporterSnapshot snapshot;
    long long droppedDatagrams = 0; // -1: the system does not say
    int receiveBufferBytes = 0;
    ListenerHealth health;
};
using ExportersSource = std::function<ExportersFigures()>;

class ExportersWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 250;

    explicit ExportersWindow(ExportersSource source, QWidget* parent = nullptr);

    QTableView* Table;
    QLabel* ThisComputerLabel;
    QPushButton* CopyButton;
    QPushButton* SaveCsvButton;

    ExporterTableModel& Model() { return *model_; }

    // Reads the figures and shows them.
    void Refresh();
    // Puts the table on the clipboard as CSV.
    void CopyClick();
    // Asks for a file and saves the table there as CSV.
    void SaveCsvClick();
    // Saves the table as CSV to `path`; throws LogSaveError as saving the log does.
    void SaveCsv(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SetColumnWidths();

    ExportersSource source_;
    ExporterTableModel* model_;
    QTimer* refreshTimer_;
    SaveLogDialog* saveDialog_;
    QString lastSaveName_;
};

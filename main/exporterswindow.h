// The "Exporters" window: the live table of exporter streams, the line about
// this computer's own drops and failures below it, and Copy and Save as CSV. Non-modal;
// it reads the figures a few times a second while it is shown.
#pragma once

#include "collector/datagramforwarder.h"
#include "collector/listenerhealth.h"
#include "exporters/exporteraccounting.h"
#include "findings/findinglog.h"
#include "main/exporterchart.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class ExporterTableModel;
class FindingTableModel;
class QLabel;
class QPushButton;
class QSplitter;
class QTableView;
class QTimer;
class SaveLogDialog;
class SaveSlot;

// What the window shows, read on each refresh.
struct ExportersFigures {
    ExporterSnapshot snapshot;
    long long droppedDatagrams = 0; // -1: the system does not say
    int receiveBufferBytes = 0;
    ListenerHealth health;
    std::vector<Finding> findings; // what the exporter checks found
    // Kept datagrams: those not kept, and why the file cannot be written now.
    std::uint64_t notKept = 0;
    std::string keepingError;
    HandOverBacklog backlog;
    std::vector<ForwardFigures> forwarding; // per target of "Forward to..."
};
using ExportersSource = std::function<ExportersFigures()>;

class ExportersWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 250;

    explicit ExportersWindow(ExportersSource source, QWidget* parent = nullptr);

    QTableView* Table;
    // Below the streams: what each exporter does wrong, by code.
    QSplitter* Splitter;
    QLabel* FindingsLabel;
    QTableView* FindingsTable;
    QLabel* ThisComputerLabel;
    QPushButton* CopyButton;
    QPushButton* ShowDatagramButton; // the selected finding's example datagram
    QPushButton* SaveCsvButton;
    // Below the findings: the selected streams over time.
    ExporterChartPane* ChartPane;

    // Where the chart reads the selected streams' series; none: no chart.
    void SetRatesSource(RatesSource source) { ChartPane->SetSource(std::move(source)); }

    ExporterTableModel& Model() { return *model_; }
    FindingTableModel& Findings() { return *findingsModel_; }

    // Reads the figures and shows them.
    void Refresh();
    // The streams table as CSV, then, when there are findings, an empty line
    // and the Findings table; lines end in `lineEnd`.
    std::string Csv(std::string_view lineEnd);
    // Puts the tables on the clipboard as CSV.
    void CopyClick();
    // Asks for a file and saves the table there as CSV.
    void SaveCsvClick();
    // Saves the table as it is now as CSV to `path` on the save thread; a
    // failure shows in the error box with the texts of saving the log.
    void SaveCsv(const QString& path);
    // The CSV save under way, if any; one at a time, on a thread of its own.
    SaveSlot& saves() const { return *saves_; }

signals:
    // "Show datagram" on a finding: its example datagram and the fault's offset.
    void showDatagram(quint64 number, quint64 offset);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SetColumnWidths();
    void SetFindingColumnWidths();

    ExportersSource source_;
    ExporterTableModel* model_;
    FindingTableModel* findingsModel_;
    QTimer* refreshTimer_;
    SaveLogDialog* saveDialog_;
    SaveSlot* saves_; // the CSV job owns its text: no order to keep at teardown
    QString lastSaveName_;
    int refreshes_ = 0; // the chart is redrawn once a second of them
};

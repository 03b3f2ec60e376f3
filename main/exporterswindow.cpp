/*
 * Builds the Exporters window: a vertical splitter stacks the streams table, a findings pane with
 * its "Show datagram" button and the chart pane, above a row holding the this-computer line, Copy
 * and "Save as CSV...". Refresh pulls one ExportersFigures from the source, hands the streams and
 * findings to their models and composes the status line from the rest. A timer runs Refresh every
 * kRefreshMs only while the window is shown, and every fourth run also refreshes the chart.
 * Selecting stream rows passes their row numbers to the chart pane, and Copy and Save both take
 * their text from Csv, which joins the two models' CSV.
 */
#include "main/exporterswindow.h"

#include "capture/capturekeeper.h"
#include "exporters/exportertable.h"
#include "findings/findingtext.h"
#include "main/columnwidths.h"
#include "main/csvsave.h"
#include "main/errorbox.h"
#include "main/exportertablemodel.h"
#include "main/findingtablemodel.h"
#include "main/saveinprogress.h"
#include "main/savelogdialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// "; report failures 0, receive errors 0, oversize datagrams 0, spill read
// failures 0; lines waiting for the window at most 12 of 32768 KiB": what went
// wrong between the socket and the log, and how far the window fell behind
// (at the bound the listener waits and the socket's buffer fills).
std::string HealthText(const ListenerHealth& health, const HandOverBacklog& backlog) {
    // The four counters always appear, even at zero, so a reader sees they were checked.
    std::string text = "; report failures " + std::to_string(health.reportFailures) +
                       ", receive errors " + std::to_string(health.receiveErrors) +
                       ", oversize datagrams " + std::to_string(health.oversizeDatagrams) +
                       ", spill read failures " + std::to_string(health.spillReadFailures);
    // A bound of zero means there is no backlog to report. The peak rounds up and the bound down:
    // a peak of 12289 bytes gives (12289 + 1023) / 1024 = 13 KiB, so any waiting byte shows as at
    // least 1 KiB.
    if (backlog.boundBytes > 0)
        text += "; lines waiting for the window at most " +
                std::to_string((backlog.peakBytes + 1023) / 1024) + " of " +
                std::to_string(backlog.boundBytes / 1024) + " KiB";
    return text;
}

// Both tables: whole rows selected, one line a row, columns the user may
// resize, the last one taking the room left.
void ShowRows(QTableView& table, QAbstractItemModel& model) {
    // setModel also creates the view's selection model; the constructor's selectionChanged
    // connection on Table needs this call to have run first.
    table.setModel(&model);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.setAlternatingRowColors(true);
    table.setWordWrap(false);
    table.verticalHeader()->hide();
    table.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table.horizontalHeader()->setStretchLastSection(true);
}

} // namespace

ExportersWindow::ExportersWindow(ExportersSource source, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)) {
    setObjectName(QStringLiteral("ExportersWindow"));
    setWindowTitle(QStringLiteral("Exporters"));
    setAccessibleName(QStringLiteral("Exporters"));

    model_ = new ExporterTableModel(this);
    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("ExportersTable"));
    Table->setAccessibleName(QStringLiteral("Exporter streams"));
    ShowRows(*Table, *model_);

    findingsModel_ = new FindingTableModel(this);
    FindingsTable = new QTableView(this);
    FindingsTable->setObjectName(QStringLiteral("FindingsTable"));
    FindingsTable->setAccessibleName(QStringLiteral("Findings"));
    FindingsTable->setAccessibleDescription(
        QStringLiteral("What each exporter does wrong, one row per stream and finding code"));
    ShowRows(*FindingsTable, *findingsModel_);
    FindingsLabel = new QLabel(QStringLiteral("Findings"), this);
    FindingsLabel->setObjectName(QStringLiteral("FindingsLabel"));
    FindingsLabel->setAccessibleName(QStringLiteral("Findings heading"));
    FindingsLabel->setBuddy(FindingsTable);

    auto* findingsPane = new QWidget(this);
    findingsPane->setObjectName(QStringLiteral("FindingsPane"));
    findingsPane->setAccessibleName(QStringLiteral("Findings pane"));
    auto* findingsColumn = new QVBoxLayout(findingsPane);
    findingsColumn->setContentsMargins(0, 0, 0, 0);
    findingsColumn->addWidget(FindingsLabel);
    findingsColumn->addWidget(FindingsTable, 1);
    ShowDatagramButton = new QPushButton(QStringLiteral("Show datagram"), this);
    ShowDatagramButton->setObjectName(QStringLiteral("ShowDatagramButton"));
    ShowDatagramButton->setAccessibleName(QStringLiteral("Show datagram"));
    ShowDatagramButton->setAccessibleDescription(
        QStringLiteral("The selected finding's example datagram, its fault selected"));
    findingsColumn->addWidget(ShowDatagramButton, 0, Qt::AlignLeft);
    // Used by both the button and a double-click. It checks the row against the model's current
    // findings because a refresh may have replaced them since the row became current.
    const auto showExample = [this] {
        const QModelIndex current = FindingsTable->currentIndex();
        const std::vector<Finding>& rows = findingsModel_->Findings();
        if (!current.isValid() || std::size_t(current.row()) >= rows.size())
            return;
        const Finding& f = rows[std::size_t(current.row())];
        emit showDatagram(f.exampleDatagram, f.exampleOffset);
    };
    connect(ShowDatagramButton, &QPushButton::clicked, this, showExample);
    connect(FindingsTable, &QAbstractItemView::doubleClicked, this, showExample);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("ExportersSplitter"));
    Splitter->setAccessibleName(QStringLiteral("Exporter streams and findings"));
    // No pane can be dragged down to nothing.
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(Table);
    Splitter->addWidget(findingsPane);
    ChartPane = new ExporterChartPane(this);
    Splitter->addWidget(ChartPane);
    // The chart pane, third in the splitter, gets a larger share of any height the window gains.
    Splitter->setStretchFactor(2, 2);

    ThisComputerLabel = new QLabel(this);
    ThisComputerLabel->setObjectName(QStringLiteral("ThisComputerLabel"));
    ThisComputerLabel->setAccessibleName(QStringLiteral("This computer"));
    ThisComputerLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    CopyButton = new QPushButton(QStringLiteral("Copy"), this);
    CopyButton->setObjectName(QStringLiteral("CopyButton"));
    CopyButton->setAccessibleName(QStringLiteral("Copy"));
    SaveCsvButton = new QPushButton(QStringLiteral("Save as CSV..."), this);
    SaveCsvButton->setObjectName(QStringLiteral("SaveCsvButton"));
    SaveCsvButton->setAccessibleName(QStringLiteral("Save as CSV"));
    saves_ = new SaveSlot(this);
    // The button stays disabled while a save runs, so only one save is under way at a time.
    connect(saves_, &SaveSlot::busyChanged, SaveCsvButton, &QWidget::setDisabled);

    saveDialog_ = MakeCsvSaveDialog(this, QStringLiteral("SaveCsvDialog"),
                                    QStringLiteral("Save the exporters table as CSV"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ThisComputerLabel, 1);
    buttons->addWidget(CopyButton);
    buttons->addWidget(SaveCsvButton);
    auto* column = new QVBoxLayout(this);
    column->addWidget(Splitter, 1);
    column->addLayout(buttons);

    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(kRefreshMs);
    // The timer is not started here; showEvent starts it and hideEvent stops it.
    connect(refreshTimer_, &QTimer::timeout, this, &ExportersWindow::Refresh);
    connect(CopyButton, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { CopyClick(); }); });
    connect(SaveCsvButton, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { SaveCsvClick(); }); });
    // View rows map straight to the model's stream vector because there is no proxy between them.
    // selectedRows lists rows in the order they were picked, so they are sorted first: picking row
    // 5 and then row 2 gives {2, 5}.
    connect(Table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        std::vector<std::size_t> places;
        for (const QModelIndex& row : Table->selectionModel()->selectedRows())
            places.push_back(static_cast<std::size_t>(row.row()));
        std::sort(places.begin(), places.end());
        ChartPane->SetPlaces(std::move(places));
    });
    // Widths come before the first Refresh so that the window is sized from the sample texts, not
    // from whatever the first figures hold.
    SetColumnWidths();
    SetFindingColumnWidths();
    Refresh();
}

// Each column is sized to one sample text that is at least as wide as its content, plus 12 pixels
// of margin. The samples follow the Findings table's column order.
void ExportersWindow::SetFindingColumnWidths() {
    static const char* const kWidest[kFindingColumns] = {
        "255.255.255.255:65535",
        "IPFIX domain 4294967295",
        "warning",
        "template-not-refreshed",
        "count is 2 but the datagram holds 31 records: count equals the",
        "4294967295",
        "00/00/0000 00:00:00 PM",
        "00/00/0000 00:00:00 PM",
        "datagram 4294967295, byte 65535"};
    const QFontMetrics cells(FindingsTable->font());
    for (int c = 0; c < kFindingColumns; ++c)
        FindingsTable->setColumnWidth(c, cells.horizontalAdvance(QString::fromLatin1(kWidest[c])) +
                                             12);
}

// Each column fits both its widest sample in the cell font and its title in the header font. Their
// sum sets the window's width.
void ExportersWindow::SetColumnWidths() {
    std::vector<QString> widest;
    std::vector<QString> titles;
    for (int c = 0; c < kExporterColumns; ++c) {
        widest.push_back(QString::fromLatin1(kExporterColumnTable[c].widest));
        titles.push_back(QString::fromLatin1(kExporterColumnTable[c].title));
    }
    int total = 0;
    const std::vector<int> widths =
        FittingColumnWidths(Table->font(), Table->horizontalHeader()->font(), widest, titles);
    for (std::size_t c = 0; c < widths.size(); ++c) {
        Table->setColumnWidth(static_cast<int>(c), widths[c]);
        total += widths[c];
    }
    // Tall enough for the streams, the findings and the chart below them.
    resize(WindowWidthFor(total, 640), 760);
}

// figures is taken apart in this order: the streams and findings are moved into their models, and
// only its scalar fields and the rest are read after that.
void ExportersWindow::Refresh() {
    ExportersFigures figures = source_();
    model_->SetStreams(std::move(figures.snapshot.streams));
    findingsModel_->SetFindings(std::move(figures.findings), figures.droppedDatagrams);
    std::string line = ThisComputerLine(figures.droppedDatagrams, figures.receiveBufferBytes);
    // The health counters and backlog mean something only once a socket has a receive buffer.
    if (figures.receiveBufferBytes > 0) // a socket has listened
        line += HealthText(figures.health, figures.backlog);
    if (const std::string keeping = KeepingProblems(figures.notKept, figures.keepingError);
        !keeping.empty())
        line += "; " + keeping;
    line += ForwardingText(figures.forwarding);
    if (figures.snapshot.untrackedDatagrams > 0)
        line += "; " + std::to_string(figures.snapshot.untrackedDatagrams) +
                " datagrams from senders beyond the " +
                std::to_string(ExporterAccounting::kMaxStreams) + " streams shown";
    ThisComputerLabel->setText(QString::fromStdString(line));
    // With kRefreshMs at 250 the divisor is 4, so the chart refreshes on runs 0, 4, 8 and so on:
    // once a second, and immediately on the constructor's first run.
    if (refreshes_++ % (1000 / kRefreshMs) == 0)
        ChartPane->Refresh();
}

// With no findings the text is the streams table alone. Otherwise one extra lineEnd separates it
// from the Findings table.
std::string ExportersWindow::Csv(std::string_view lineEnd) {
    std::string csv = model_->Csv(lineEnd);
    if (!findingsModel_->Findings().empty()) {
        csv += lineEnd;
        csv += findingsModel_->Csv(lineEnd);
    }
    return csv;
}

void ExportersWindow::CopyClick() {
    // The clipboard copy ends lines in "\r\n", while file saves use "\n".
    QGuiApplication::clipboard()->setText(QString::fromStdString(Csv("\r\n")));
}

void ExportersWindow::SaveCsvClick() {
    // The text is passed as a callable rather than built here, and lastSaveName_ is passed by
    // reference along with the dialog.
    AskAndSaveCsv(*saveDialog_, lastSaveName_, *saves_, [this] { return Csv("\n"); });
}

// The text is built now, on the calling thread, and handed over whole, so the save writes the
// table as it stood at this call.
void ExportersWindow::SaveCsv(const QString& path) {
    SaveCsvInBackground(*saves_, path, Csv("\n"));
}

void ExportersWindow::showEvent(QShowEvent* event) {
    // Refreshing before the timer starts means the window shows current figures as it appears, not
    // one tick later.
    Refresh();
    refreshTimer_->start();
    QWidget::showEvent(event);
}

void ExportersWindow::hideEvent(QHideEvent* event) {
    // Nothing is read while the window is hidden.
    refreshTimer_->stop();
    QWidget::hideEvent(event);
}

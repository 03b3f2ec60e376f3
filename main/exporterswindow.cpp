#include "main/exporterswindow.h"

#include "exporters/exportertable.h"
#include "main/columnwidths.h"
#include "main/csvsave.h"
#include "main/errorbox.h"
#include "main/exportertablemodel.h"
#include "main/savelogdialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// "; report failures 0, receive errors 0, oversize datagrams 0, spill read
// failures 0": what went wrong between the socket and the log.
std::string HealthText(const ListenerHealth& health) {
    return "; report failures " + std::to_string(health.reportFailures) + ", receive errors " +
           std::to_string(health.receiveErrors) + ", oversize datagrams " +
           std::to_string(health.oversizeDatagrams) + ", spill read failures " +
           std::to_string(health.spillReadFailures);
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
    Table->setModel(model_);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setAlternatingRowColors(true);
    Table->setWordWrap(false);
    Table->verticalHeader()->hide();
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Table->horizontalHeader()->setStretchLastSection(true);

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

    saveDialog_ = MakeCsvSaveDialog(this, QStringLiteral("SaveCsvDialog"),
                                    QStringLiteral("Save the exporters table as CSV"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ThisComputerLabel, 1);
    buttons->addWidget(CopyButton);
    buttons->addWidget(SaveCsvButton);
    auto* column = new QVBoxLayout(this);
    column->addWidget(Table, 1);
    column->addLayout(buttons);

    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(kRefreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, &ExportersWindow::Refresh);
    connect(CopyButton, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { CopyClick(); }); });
    connect(SaveCsvButton, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { SaveCsvClick(); }); });
    SetColumnWidths();
    Refresh();
}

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
    resize(WindowWidthFor(total, 640), 320);
}

void ExportersWindow::Refresh() {
    ExportersFigures figures = source_();
    model_->SetStreams(std::move(figures.snapshot.streams));
    std::string line = ThisComputerLine(figures.droppedDatagrams, figures.receiveBufferBytes);
    if (figures.receiveBufferBytes > 0) // a socket has listened
        line += HealthText(figures.health);
    if (figures.snapshot.untrackedDatagrams > 0)
        line += "; " + std::to_string(figures.snapshot.untrackedDatagrams) +
                " datagrams from senders beyond the " +
                std::to_string(ExporterAccounting::kMaxStreams) + " streams shown";
    ThisComputerLabel->setText(QString::fromStdString(line));
}

void ExportersWindow::CopyClick() {
    QGuiApplication::clipboard()->setText(QString::fromStdString(model_->Csv("\r\n")));
}

void ExportersWindow::SaveCsvClick() {
    AskAndSaveCsv(*saveDialog_, lastSaveName_, [this] { return model_->Csv("\n"); });
}

void ExportersWindow::SaveCsv(const QString& path) {
    SaveCsvFile(path, model_->Csv("\n"));
}

void ExportersWindow::showEvent(QShowEvent* event) {
    Refresh();
    refreshTimer_->start();
    QWidget::showEvent(event);
}

void ExportersWindow::hideEvent(QHideEvent* event) {
    refreshTimer_->stop();
    QWidget::hideEvent(event);
}

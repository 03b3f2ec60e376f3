#include "main/exporterswindow.h"

#include "exporters/exportertable.h"
#include "main/errorbox.h"
#include "main/exportertablemodel.h"
#include "main/savelogdialog.h"
#include "report/logfile.h"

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

ExportersWindow::ExportersWindow(ExportersSource source, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)) {
    setObjectName(QStringLiteral("ExportersWindow"));
    setWindowTitle(QStringLiteral("Exporters"));
    setAccessibleName(QStringLiteral("Exporters"));
    resize(980, 320);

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

    saveDialog_ = new SaveLogDialog(this);
    saveDialog_->setObjectName(QStringLiteral("SaveCsvDialog"));
    saveDialog_->setNameFilter(QStringLiteral("CSV files (*.csv)"));
    saveDialog_->setDefaultSuffix(QStringLiteral("csv"));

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
    Refresh();
    Table->resizeColumnsToContents();
}

void ExportersWindow::Refresh() {
    ExportersFigures figures = source_();
    const bool first = model_->rowCount() == 0;
    model_->SetStreams(std::move(figures.snapshot.streams));
    if (first && model_->rowCount() > 0)
        Table->resizeColumnsToContents();
    std::string line = ThisComputerLine(figures.droppedDatagrams, figures.receiveBufferBytes);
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
    saveDialog_->selectFile(lastSaveName_);
    if (saveDialog_->exec() != QDialog::Accepted)
        return;
    const QString path = saveDialog_->chosenFile();
    if (path.isEmpty())
        return;
    lastSaveName_ = path;
    SaveCsv(path);
}

void ExportersWindow::SaveCsv(const QString& path) {
    // The log's save turns each '\n' into CR LF and replaces the file only
    // once all of it was written.
    const std::string csv = model_->Csv("\n");
    SaveLogFile(path, [&csv](const std::function<void(std::string_view)>& piece) { piece(csv); });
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

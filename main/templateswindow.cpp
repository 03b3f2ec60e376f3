/*
 * Builds the templates window: a Templates tab with the template tree above the selected
 * template's records, an Options tab, and an sFlow tab that is enabled only when accounting is
 * given. While the window is shown, a timer calls Refresh every kRefreshMs; Refresh snapshots the
 * catalog and options tables and pushes what changed into the models. Showing the window selects
 * the current tree node in the catalog; hiding it stops the timer and clears the selection. Copy,
 * save and show-datagram actions read the records model, and ShowDatagramClick emits showDatagram
 * with the chosen record's place.
 */
#include "main/templateswindow.h"

#include "exporters/templatetext.h"
#include "jsonlines/jsonlineswriter.h"
#include "main/columnwidths.h"
#include "main/csvsave.h"
#include "main/errorbox.h"
#include "main/optionstreemodel.h"
#include "main/saveinprogress.h"
#include "main/savelogdialog.h"
#include "main/sflowcountersmodel.h"
#include "main/sflowtreemodel.h"
#include "main/templaterecordsmodel.h"
#include "main/templatetreemodel.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <string>

TemplatesWindow::TemplatesWindow(TemplateCatalog& catalog, QWidget* parent, OptionsTables* options,
                                 const ExporterAccounting* accounting)
    : QWidget(parent, Qt::Window), catalog_(catalog), options_(options), accounting_(accounting) {
    setObjectName(QStringLiteral("TemplatesWindow"));
    setWindowTitle(QStringLiteral("Templates"));
    setAccessibleName(QStringLiteral("Templates"));

    treeModel_ = new TemplateTreeModel(this);
    Tree = new QTreeView(this);
    Tree->setObjectName(QStringLiteral("TemplatesTree"));
    Tree->setAccessibleName(QStringLiteral("Exporter templates"));
    Tree->setModel(treeModel_);
    Tree->setAlternatingRowColors(true);
    Tree->setUniformRowHeights(true);
    Tree->header()->setStretchLastSection(true);

    RecordsLabel = new QLabel(this);
    RecordsLabel->setObjectName(QStringLiteral("RecordsLabel"));
    RecordsLabel->setAccessibleName(QStringLiteral("Records shown"));
    RecordsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    recordsModel_ = new TemplateRecordsModel(this);
    Records = new QTableView(this);
    Records->setObjectName(QStringLiteral("RecordsTable"));
    Records->setAccessibleName(QStringLiteral("Records of the selected template"));
    Records->setModel(recordsModel_);
    Records->setAlternatingRowColors(true);
    Records->setWordWrap(false);
    Records->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Records->horizontalHeader()->setDefaultSectionSize(140);
    Records->verticalHeader()->setDefaultSectionSize(Records->fontMetrics().height() + 6);

    CopyButton = new QPushButton(QStringLiteral("Copy"), this);
    CopyButton->setObjectName(QStringLiteral("CopyButton"));
    CopyButton->setAccessibleName(QStringLiteral("Copy"));
    SaveCsvButton = new QPushButton(QStringLiteral("Save as CSV..."), this);
    SaveCsvButton->setObjectName(QStringLiteral("SaveCsvButton"));
    SaveCsvButton->setAccessibleName(QStringLiteral("Save as CSV"));
    SaveJsonButton = new QPushButton(QStringLiteral("Save as JSON..."), this);
    SaveJsonButton->setObjectName(QStringLiteral("SaveJsonButton"));
    SaveJsonButton->setAccessibleName(QStringLiteral("Save as JSON"));
    ShowDatagramButton = new QPushButton(QStringLiteral("Show datagram"), this);
    ShowDatagramButton->setObjectName(QStringLiteral("ShowDatagramButton"));
    ShowDatagramButton->setAccessibleName(QStringLiteral("Show datagram"));
    ShowDatagramButton->setAccessibleDescription(
        QStringLiteral("The datagram the selected record came in, the record selected"));
    saves_ = new SaveSlot(this);
    // While a save is busy, both save buttons are disabled, so no second save can be started from
    // them. Copy stays available.
    connect(saves_, &SaveSlot::busyChanged, SaveCsvButton, &QWidget::setDisabled);
    connect(saves_, &SaveSlot::busyChanged, SaveJsonButton, &QWidget::setDisabled);
    saveJsonDialog_ = new SaveLogDialog(this);
    saveJsonDialog_->setObjectName(QStringLiteral("SaveJsonDialog"));
    saveJsonDialog_->setAccessibleName(QStringLiteral("Save the records as JSON Lines"));
    saveJsonDialog_->setNameFilter(QStringLiteral("JSON Lines files (*.jsonl *.json)"));
    saveJsonDialog_->setDefaultSuffix(QStringLiteral("jsonl"));

    // The CSV dialog comes from the shared helper; the JSON dialog above is set up here by hand.
    saveDialog_ = MakeCsvSaveDialog(this, QStringLiteral("SaveCsvDialog"),
                                    QStringLiteral("Save the records as CSV"));

    auto* below = new QWidget(this);
    below->setAccessibleName(QStringLiteral("Records"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(RecordsLabel, 1);
    buttons->addWidget(ShowDatagramButton);
    buttons->addWidget(CopyButton);
    buttons->addWidget(SaveCsvButton);
    buttons->addWidget(SaveJsonButton);
    auto* recordsColumn = new QVBoxLayout(below);
    recordsColumn->setContentsMargins(0, 0, 0, 0);
    recordsColumn->addLayout(buttons);
    recordsColumn->addWidget(Records, 1);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("TemplatesSplitter"));
    splitter->setAccessibleName(QStringLiteral("Templates and records"));
    splitter->addWidget(Tree);
    splitter->addWidget(below);
    // Equal stretch factors share any resize evenly between the tree and the records.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    optionsModel_ = new OptionsTreeModel(this);
    Options = new QTreeView(this);
    Options->setObjectName(QStringLiteral("OptionsTree"));
    Options->setAccessibleName(QStringLiteral("Exporter options"));
    Options->setModel(optionsModel_);
    Options->setAlternatingRowColors(true);
    Options->setUniformRowHeights(true);
    Options->header()->setStretchLastSection(true);

    // What sFlow agents send: their formats above, their counters below.
    sflowModel_ = new SflowTreeModel(this);
    SflowTree = new QTreeView(this);
    SflowTree->setObjectName(QStringLiteral("SflowTree"));
    SflowTree->setAccessibleName(QStringLiteral("sFlow agents, sources and record formats"));
    SflowTree->setModel(sflowModel_);
    SflowTree->setAlternatingRowColors(true);
    SflowTree->setUniformRowHeights(true);
    SflowTree->header()->setStretchLastSection(true);
    SflowCountersLabel =
        new QLabel(QStringLiteral("Latest interface counters of each source that sent them"), this);
    SflowCountersLabel->setObjectName(QStringLiteral("SflowCountersLabel"));
    SflowCountersLabel->setAccessibleName(QStringLiteral("sFlow counters shown"));
    sflowCountersModel_ = new SflowCountersModel(this);
    SflowCounters = new QTableView(this);
    SflowCounters->setObjectName(QStringLiteral("SflowCountersTable"));
    SflowCounters->setAccessibleName(QStringLiteral("Latest sFlow interface counters"));
    SflowCounters->setModel(sflowCountersModel_);
    SflowCounters->setAlternatingRowColors(true);
    SflowCounters->setWordWrap(false);
    SflowCounters->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    SflowCounters->verticalHeader()->setDefaultSectionSize(SflowCounters->fontMetrics().height() +
                                                           6);
    SflowCopyButton = new QPushButton(QStringLiteral("Copy counters"), this);
    SflowCopyButton->setObjectName(QStringLiteral("SflowCopyButton"));
    SflowCopyButton->setAccessibleName(QStringLiteral("Copy the sFlow counters"));
    auto* sflowBelow = new QWidget(this);
    sflowBelow->setAccessibleName(QStringLiteral("sFlow counters"));
    auto* sflowButtons = new QHBoxLayout;
    sflowButtons->addWidget(SflowCountersLabel, 1);
    sflowButtons->addWidget(SflowCopyButton);
    auto* sflowColumn = new QVBoxLayout(sflowBelow);
    sflowColumn->setContentsMargins(0, 0, 0, 0);
    sflowColumn->addLayout(sflowButtons);
    sflowColumn->addWidget(SflowCounters, 1);
    auto* sflowSplitter = new QSplitter(Qt::Vertical, this);
    sflowSplitter->setObjectName(QStringLiteral("SflowSplitter"));
    sflowSplitter->setAccessibleName(QStringLiteral("sFlow formats and counters"));
    sflowSplitter->addWidget(SflowTree);
    sflowSplitter->addWidget(sflowBelow);
    // RefreshSflow compares the current tab against this page, so it must be the widget that was
    // added as the tab.
    SflowPage = sflowSplitter;

    Tabs = new QTabWidget(this);
    Tabs->setObjectName(QStringLiteral("TemplatesTabs"));
    Tabs->setAccessibleName(QStringLiteral("Templates, options and sFlow"));
    Tabs->addTab(splitter, QStringLiteral("Templates"));
    Tabs->addTab(Options, QStringLiteral("Options"));
    Tabs->addTab(SflowPage, QStringLiteral("sFlow"));
    // Without accounting the sFlow tab stays disabled, and RefreshSflow returns early as well.
    Tabs->setTabEnabled(Tabs->indexOf(SflowPage), accounting_ != nullptr);
    auto* column = new QVBoxLayout(this);
    column->addWidget(Tabs);

    // Ctrl+C in the records table copies the chosen cells.
    auto* copyCells = new QAction(QStringLiteral("Copy"), Records);
    copyCells->setShortcut(QKeySequence::Copy);
    // With a widget context, Ctrl+C and Enter act only while the records table has focus, so they
    // do not take these keys from the tree or other widgets.
    copyCells->setShortcutContext(Qt::WidgetShortcut);
    Records->addAction(copyCells);
    // Enter on a record, as a double-click, leads to its datagram.
    auto* showRecord = new QAction(QStringLiteral("Show datagram"), Records);
    showRecord->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    showRecord->setShortcutContext(Qt::WidgetShortcut);
    Records->addAction(showRecord);
    // Both actions are also listed in the table's right-click menu.
    Records->setContextMenuPolicy(Qt::ActionsContextMenu);

    refreshTimer_ = new QTimer(this);
    // The timer is started only in showEvent and stopped in hideEvent.
    refreshTimer_->setInterval(kRefreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, &TemplatesWindow::Refresh);
    // A new current node is pushed to the catalog and refreshed at once, rather than waiting for
    // the next tick.
    connect(Tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { SelectCurrent(); });
    connect(copyCells, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { CopyClick(); }); });
    connect(CopyButton, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { CopyClick(); }); });
    connect(SaveCsvButton, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { SaveCsvClick(); }); });
    connect(SaveJsonButton, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { SaveJsonClick(); }); });
    // The same handler serves the button, the Enter action and a double-click on a row.
    const auto showClick = [this] {
        RunWithErrorBox([this] { ShowDatagramClick(); });
    };
    connect(ShowDatagramButton, &QPushButton::clicked, this, showClick);
    connect(showRecord, &QAction::triggered, this, showClick);
    connect(Records, &QAbstractItemView::doubleClicked, this, showClick);
    // ChosenRecordRow reads both the selection and the current index, so a change to either one
    // updates the button.
    connect(Records->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateShowDatagram(); });
    connect(Records->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { UpdateShowDatagram(); });
    // A reset takes the selection without a signal.
    connect(recordsModel_, &QAbstractItemModel::modelReset, this, [this] { UpdateShowDatagram(); });
    connect(SflowCopyButton, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { SflowCopyClick(); }); });
    // Switching to the sFlow tab fills it at once; on any other tab RefreshSflow returns without
    // reading.
    connect(Tabs, &QTabWidget::currentChanged, this, [this] { RefreshSflow(); });
    // New agents and sources show their formats at once.
    connect(sflowModel_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                // Rows whose parent has a parent are formats, so they return here. For new agents
                // or sources, the parent, each new node and each of its children are expanded, so
                // their formats show without clicks.
                if (parent.isValid() && parent.parent().isValid())
                    return; // formats: leaves
                SflowTree->expand(parent);
                for (int r = first; r <= last; ++r) {
                    const QModelIndex node = sflowModel_->index(r, 0, parent);
                    SflowTree->expand(node);
                    for (int child = 0; child < sflowModel_->rowCount(node); ++child)
                        SflowTree->expand(sflowModel_->index(child, 0, node));
                }
            });
    // After a reset the whole tree is expanded again.
    connect(sflowModel_, &QAbstractItemModel::modelReset, SflowTree, &QTreeView::expandAll);
    // Sets the starting state: measured widths, the prompt text in the label, and the
    // show-datagram button disabled while there are no rows.
    SetColumnWidths();
    UpdateRecordsLabel();
    UpdateShowDatagram();
}

void TemplatesWindow::SetColumnWidths() {
    // Wide enough from the start for a long stream or field node and the
    // user's own date-time form, so that nothing shows cut off at first.
    const std::string when =
        DateTimeText::System().Format(1'798'761'599'000); // 2026-12-31 23:59:59 UTC
    // Entry c is measured for column c, so the order of this array must follow the TemplateColumn
    // values up to kTemplateColumns.
    const std::string widest[kTemplateColumns] = {
        "12. flowStartMilliseconds: element 152, 8 bytes, dateTimeMilliseconds",
        "99 templates",
        "variable",
        when + "  ",
        when + "  ",
        "4294967295",
        "86400.000",
        "4294967295",
        "refused: bad length: records longer than a message"};
    std::vector<QString> texts;
    std::vector<QString> titles;
    for (int c = 0; c < kTemplateColumns; ++c) {
        texts.push_back(QString::fromStdString(widest[c]));
        titles.push_back(QString::fromLatin1(TemplateColumnTitle(static_cast<TemplateColumn>(c))));
    }
    // Each width fits both the sample text and the column title, in the tree's own fonts.
    std::vector<int> widths =
        FittingColumnWidths(Tree->font(), Tree->header()->font(), texts, titles);
    widths[0] += 3 * Tree->indentation(); // a field node sits two levels in
    int total = 0;
    for (std::size_t c = 0; c < widths.size(); ++c) {
        Tree->setColumnWidth(static_cast<int>(c), widths[c]);
        total += widths[c];
    }
    // The summed column width and 800 go to WindowWidthFor; the height starts at 640.
    resize(WindowWidthFor(total, 800), 640);
}

void TemplatesWindow::RefreshSflow() {
    if (accounting_ == nullptr || Tabs->currentWidget() != SflowPage)
        return;
    // Columns are sized to their contents only on the first fill, when the model goes from empty
    // to having rows. Later refreshes keep any widths the user set. The last tree column
    // stretches, so it is skipped.
    const bool first = sflowModel_->rowCount() == 0;
    ExporterSnapshot snapshot = accounting_->Snapshot(QDateTime::currentMSecsSinceEpoch());
    // SetAgents must run before the snapshot is moved into the counters model on the next line.
    sflowModel_->SetAgents(snapshot);
    sflowCountersModel_->SetSnapshot(std::move(snapshot));
    if (first && sflowModel_->rowCount() > 0) {
        for (int c = 0; c + 1 < sflowModel_->columnCount(); ++c)
            SflowTree->resizeColumnToContents(c);
        SflowCounters->resizeColumnsToContents();
    }
}

void TemplatesWindow::SflowCopyClick() {
    // Clipboard text uses CRLF line ends, as in CopyClick; saved files use "\n".
    QGuiApplication::clipboard()->setText(QString::fromStdString(sflowCountersModel_->Csv("\r\n")));
}

void TemplatesWindow::Refresh() {
    RefreshSflow();
    // Snapshot reports through its result whether the models need updating. When neither snapshot
    // reports a change, Refresh returns before touching the tree or records, and only the sFlow
    // tab may have been updated.
    const bool templates = catalog_.Snapshot(snapshot_);
    const bool options = options_ != nullptr && options_->Snapshot(optionsSnapshot_);
    if (options) {
        optionsModel_->SetStreams(optionsSnapshot_);
        Options->expandAll();
        // The last column stretches, so only the columns before it are sized to their contents.
        for (int c = 0; c + 1 < optionsModel_->columnCount(); ++c)
            Options->resizeColumnToContents(c);
    }
    if (!templates && !options)
        return;
    if (templates)
        treeModel_->SetStreams(snapshot_.run, snapshot_.streams);
    // The records show the names their exporter announced beside its numbers.
    const std::optional<CatalogRecords>& records = snapshot_.records;
    // The names are looked up in the current options snapshot even when only the options changed,
    // so newly announced names reach records already shown. A stream index outside the snapshot
    // gives no names.
    const AnnouncedNames* names =
        records && records->stream < snapshot_.streams.size()
            ? optionsSnapshot_.NamesOf(snapshot_.streams[records->stream].key)
            : nullptr;
    recordsModel_->SetNames(names);
    // The label depends on the records and the streams, so it is updated only when the template
    // snapshot changed.
    if (templates) {
        recordsModel_->SetRecords(snapshot_.records);
        UpdateRecordsLabel();
    }
}

void TemplatesWindow::SelectCurrent() {
    // While the window is hidden, or the current node is not a template node, the catalog keeps no
    // records. A template is selected by its stream index and template ID, not by its tree
    // position.
    const auto ref = isVisible() ? treeModel_->TemplateAt(Tree->currentIndex()) : std::nullopt;
    if (!ref) {
        catalog_.ClearSelection();
    } else {
        const CatalogTemplate& t = treeModel_->Streams()[ref->stream].templates[ref->index];
        catalog_.Select(ref->stream, t.id);
    }
    // Refreshing here shows the new selection's records without waiting for the timer.
    Refresh();
}

void TemplatesWindow::UpdateRecordsLabel() {
    const std::optional<CatalogRecords>& records = recordsModel_->Records();
    QString text;
    if (!records) {
        text = QStringLiteral("Select a template to see its latest records.");
    } else {
        // A stream index outside the snapshot leaves the stream text empty rather than indexing
        // past the list.
        const std::string stream = records->stream < snapshot_.streams.size()
                                       ? StreamNodeText(snapshot_.streams[records->stream].key)
                                       : std::string();
        // For example, template 256 with 30 records shown reads "Template 256 of <stream>: 30
        // latest records (at most …)", with the cap taken from kMaxRecords.
        text = QStringLiteral("Template %1 of %2: %3 latest records (at most %4)")
                   .arg(records->templateId)
                   .arg(QString::fromStdString(stream))
                   .arg(records->records.size())
                   .arg(TemplateCatalog::kMaxRecords);
    }
    // Comparing first leaves the label untouched on refreshes where nothing changed.
    if (RecordsLabel->text() != text)
        RecordsLabel->setText(text);
}

int TemplatesWindow::ChosenRecordRow() const {
    const QItemSelectionModel* chosen = Records->selectionModel();
    const QModelIndex current = Records->currentIndex();
    int row = -1;
    // The current row wins when it is selected; otherwise the first entry in the selection list is
    // used. Checking PlaceOf gives -1 for a row that no longer exists after trimming.
    if (current.isValid() && chosen->isSelected(current))
        row = current.row();
    else if (const QModelIndexList rows = chosen->selectedIndexes(); !rows.isEmpty())
        row = rows.front().row();
    return row >= 0 && recordsModel_->PlaceOf(row) ? row : -1;
}

void TemplatesWindow::UpdateShowDatagram() {
    ShowDatagramButton->setEnabled(ChosenRecordRow() >= 0);
}

void TemplatesWindow::ShowDatagramClick() {
    // With no row chosen, PlaceOf(-1) gives no place and nothing is emitted.
    const std::optional<RecordPlace> place = recordsModel_->PlaceOf(ChosenRecordRow());
    if (place)
        emit showDatagram(place->datagram, place->offset, place->length);
}

void TemplatesWindow::CopyClick() {
    const QModelIndexList chosen = Records->selectionModel()->selectedIndexes();
    // With nothing selected, every shown record is copied as CSV with its header line.
    const QString text = chosen.isEmpty() ? QString::fromStdString(recordsModel_->Csv("\r\n"))
                                          : recordsModel_->CellsText(chosen);
    QGuiApplication::clipboard()->setText(text);
}

void TemplatesWindow::SaveCsvClick() {
    // The CSV is passed as a lambda that builds it from the model whenever it is called.
    AskAndSaveCsv(*saveDialog_, lastSaveName_, *saves_,
                  [this] { return recordsModel_->Csv("\n"); });
}

void TemplatesWindow::SaveCsv(const QString& path) {
    // Csv runs here on the window thread, where the model's date-time formatter may be used. Only
    // the finished string goes to the background save.
    SaveCsvInBackground(*saves_, path, recordsModel_->Csv("\n"));
}

void TemplatesWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the base call the window counts as visible, so SelectCurrent selects the current node
    // instead of clearing. The immediate Refresh inside it fills the views before the first timer
    // tick.
    SelectCurrent();
    refreshTimer_->start();
}

void TemplatesWindow::hideEvent(QHideEvent* event) {
    // The timer is stopped first, so no tick runs after the selection is cleared.
    refreshTimer_->stop();
    // A closed window costs the listener nothing.
    catalog_.ClearSelection();
    QWidget::hideEvent(event);
}

std::string TemplatesWindow::RecordsJson() const {
    const std::optional<CatalogRecords>& records = recordsModel_->Records();
    // Gives an empty string when nothing is shown or the record's stream is not in the current
    // snapshot.
    if (!records || records->stream >= snapshot_.streams.size())
        return {};
    return CatalogRecordsJsonLines(snapshot_.streams[records->stream].key, *records);
}

void TemplatesWindow::SaveJsonClick() {
    // The dialog opens on the last chosen name. A cancel or an empty choice saves nothing and
    // keeps the old name.
    saveJsonDialog_->selectFile(lastJsonName_);
    if (saveJsonDialog_->exec() != QDialog::Accepted)
        return;
    const QString path = saveJsonDialog_->chosenFile();
    if (path.isEmpty())
        return;
    lastJsonName_ = path;
    SaveJson(path);
}

void TemplatesWindow::SaveJson(const QString& path) {
    // The JSON text is built on the window thread. It goes through the same SaveSlot as the CSV
    // saves, so the two kinds of save share one busy state.
    SaveBytesInBackground(*saves_, path, RecordsJson());
}

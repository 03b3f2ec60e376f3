// The "Templates" window: each exporter stream's templates and their fields
// in a tree, and below it the latest records of the selected template with
// Copy and Save as CSV. Non-modal; it reads the catalog a few times a second
// while it is shown, and the catalog keeps records only while a template is
// selected in a shown window. Its "sFlow" tab shows what each sFlow agent
// sends: the record formats of each source ID, and the latest interface
// counters, read from the exporters' accounting while the tab is shown.
#pragma once

#include "exporters/exporteraccounting.h"
#include "exporters/optionstables.h"
#include "exporters/templatecatalog.h"

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QTreeView;
class SaveLogDialog;
class SaveSlot;
class SflowCountersModel;
class SflowTreeModel;
class OptionsTreeModel;
class TemplateRecordsModel;
class TemplateTreeModel;

class TemplatesWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 250;

    // `catalog` (and `options`, when given) outlive the window's use of
    // them: the window reads them only while shown, from its own thread.
    explicit TemplatesWindow(TemplateCatalog& catalog, QWidget* parent = nullptr,
                             OptionsTables* options = nullptr,
                             const ExporterAccounting* accounting = nullptr);

    QTreeView* Tree;
    QLabel* RecordsLabel;
    QTableView* Records;
    QPushButton* CopyButton;
    QPushButton* SaveCsvButton;
    QPushButton* SaveJsonButton;
    QPushButton* ShowDatagramButton; // the selected record's datagram
    QTabWidget* Tabs;                // "Templates" and "Options"
    QTreeView* Options;              // the exporters' options tables
    QWidget* SflowPage;              // the "sFlow" tab
    QTreeView* SflowTree;
    QLabel* SflowCountersLabel;
    QTableView* SflowCounters;
    QPushButton* SflowCopyButton;

    TemplateTreeModel& TreeModel() { return *treeModel_; }
    TemplateRecordsModel& RecordsModel() { return *recordsModel_; }
    OptionsTreeModel& OptionsModel() { return *optionsModel_; }
    SflowTreeModel& SflowModel() { return *sflowModel_; }
    SflowCountersModel& SflowCountersTable() { return *sflowCountersModel_; }

    // Reads the catalog and shows what changed.
    void Refresh();
    // Puts the sFlow counters table on the clipboard as CSV.
    void SflowCopyClick();
    // Puts the chosen cells of the records on the clipboard, or every shown
    // record as CSV when none is chosen.
    void CopyClick();
    // Asks for a file and saves the shown records there as CSV.
    void SaveCsvClick();
    // Saves the shown records as CSV to `path` on the save thread; a failure
    // shows in the error box with the texts of saving the log.
    void SaveCsv(const QString& path);
    // Asks for a file and saves the shown records there as JSON Lines.
    void SaveJsonClick();
    // Saves the shown records as JSON Lines to `path` on the save thread.
    void SaveJson(const QString& path);
    // The CSV save under way, if any; one at a time, on a thread of its own.
    SaveSlot& saves() const { return *saves_; }
    // Asks for the datagram of the chosen record (the current row when it is
    // chosen, else the first chosen), its bytes there to be selected.
    void ShowDatagramClick();

signals:
    // The record of `length` bytes at `offset` in datagram `number`.
    void showDatagram(quint64 number, quint64 offset, quint64 length);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Tells the catalog which template's records to keep: the current
    // node's, none while hidden or on a stream node.
    void SelectCurrent();
    void UpdateRecordsLabel();
    // The row ShowDatagramClick would use; -1 when no record row is chosen.
    int ChosenRecordRow() const;
    void UpdateShowDatagram();
    void SetColumnWidths();
    std::string RecordsJson() const;
    // Reads the accounting's sFlow agents while the sFlow tab is shown.
    void RefreshSflow();

    TemplateCatalog& catalog_;
    OptionsTables* options_;
    const ExporterAccounting* accounting_;
    SflowTreeModel* sflowModel_;
    SflowCountersModel* sflowCountersModel_;
    OptionsSnapshot optionsSnapshot_;
    OptionsTreeModel* optionsModel_;
    TemplateTreeModel* treeModel_;
    TemplateRecordsModel* recordsModel_;
    CatalogSnapshot snapshot_;
    QTimer* refreshTimer_;
    SaveLogDialog* saveDialog_;
    SaveLogDialog* saveJsonDialog_;
    QString lastJsonName_;
    SaveSlot* saves_; // the CSV job owns its text: no order to keep at teardown
    QString lastSaveName_;
};

// The Templates window's sFlow tab as an item model: one node per sFlow
// agent (address and sub-agent ID, as the Exporters window names it), under
// it one per source ID, under that one per record format the source's
// samples carried, with its count (the columns of SflowTreeColumn). Agents,
// sources and formats only grow within a run, so a refresh inserts and
// updates rows in place and the selection and expansion stay.
#pragma once

#include "exporters/exporteraccounting.h"
#include "report/datetimetext.h"

#include <QAbstractItemModel>

#include <vector>

class SflowTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit SflowTreeModel(QObject* parent = nullptr);

    // Shows the sFlow agents of `snapshot` in place of the previous ones.
    void SetAgents(const ExporterSnapshot& snapshot);
    const std::vector<StreamFigures>& Agents() const { return agents_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    enum class Level { Agent, Source, Format };
    struct Node {
        Level level = Level::Agent;
        std::size_t agent = 0;
        std::size_t source = 0;
        std::size_t format = 0;
    };
    Node NodeOf(const QModelIndex& index) const;
    QModelIndex SourceIndex(std::size_t agent, std::size_t source) const;
    static std::size_t FormatRows(const SflowSourceFigures& source);
    void UpdateSource(std::size_t agent, std::size_t source, const SflowSourceFigures& now);

    std::vector<StreamFigures> agents_;
    mutable DateTimeText timeText_; // caches texts; used on the window thread only
};

// The Templates window's tree as an item model over the catalog's snapshot:
// exporter streams, under each its templates (the columns of TemplateColumn),
// under each template its fields in template order. Streams and templates
// only grow within a run, so a refresh inserts and updates rows in place and
// the selection, expansion and scroll position stay.
#pragma once

#include "exporters/templatecatalog.h"
#include "report/datetimetext.h"

#include <QAbstractItemModel>

#include <optional>
#include <vector>

class TemplateTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TemplateTreeModel(QObject* parent = nullptr);

    // Shows these streams in place of the previous ones; a new run starts
    // the tree over.
    void SetStreams(std::uint64_t run, const std::vector<CatalogStream>& streams);
    const std::vector<CatalogStream>& Streams() const { return streams_; }

    // The stream and template of a template node or of one of its fields.
    struct TemplateRef {
        std::size_t stream = 0;
        std::size_t index = 0; // in the stream's templates
    };
    std::optional<TemplateRef> TemplateAt(const QModelIndex& index) const;
    QModelIndex TemplateIndex(std::size_t stream, std::size_t index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    enum class Level { Stream, Template, Field };
    // Which node an index is: its level and the stream, template and field
    // row it stands for.
    struct Node {
        Level level = Level::Stream;
        std::size_t stream = 0;
        std::size_t templ = 0;
        std::size_t field = 0;
    };
    Node NodeOf(const QModelIndex& index) const;
    static std::size_t FieldCount(const CatalogTemplate& t);
    void UpdateTemplate(std::size_t stream, std::size_t index, const CatalogTemplate& now);

    std::uint64_t run_ = 0;
    std::vector<CatalogStream> streams_;
    mutable DateTimeText timeText_; // caches texts; used on the window thread only
};

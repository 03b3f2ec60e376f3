/*
 * Holds its own copy of the catalog's streams and presents it as a three-level Qt item model:
 * streams at the root, templates under each stream, and fields under each template. Each index
 * carries enough in its internal ID to find its parent. NodeOf can therefore rebuild the stream,
 * template and field from the index alone, and parent() needs no stored pointers. SetStreams
 * either resets the whole model or walks the shown copy, announcing inserted rows and changed
 * cells so views keep their state. data() formats each level's cells through the text helpers.
 */
#include "main/templatetreemodel.h"

#include "exporters/templatetext.h"
#include "netflow/elementregistry.h"

namespace {

// An index's internal ID names its parent: 0 for a stream (the root's
// child), 1 + stream for a template, and the stream and template (with the
// top bit set) for a field.
constexpr quintptr kFieldBit = quintptr{1} << 62;
// The template number fills the low 24 bits of a field's parent ID and the stream sits above them,
// so template numbers must stay below 16,777,216 for NodeOf to get them back.
constexpr int kTemplateBits = 24;

// Adding 1 keeps every template's parent ID apart from 0, the ID that marks stream rows: stream
// 0's templates carry ID 1, and stream 4's carry 5.
quintptr TemplateParentId(std::size_t stream) {
    return 1 + stream;
}

// Example: stream 2, template 5 gives kFieldBit | (2 << 24) | 5. The low 24 bits give back 5, and
// clearing the field bit and shifting right by 24 gives back 2.
quintptr FieldParentId(std::size_t stream, std::size_t templ) {
    return kFieldBit | (quintptr{stream} << kTemplateBits) | templ;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

TemplateTreeModel::TemplateTreeModel(QObject* parent)
    : QAbstractItemModel(parent), timeText_(DateTimeText::System()) {}

// A template without a definition shows no field rows. rowCount and UpdateTemplate both count
// through here, so the rows announced match what rowCount reports.
std::size_t TemplateTreeModel::FieldCount(const CatalogTemplate& t) {
    return t.definition ? t.definition->Fields().size() : 0;
}

// A different run, or fewer streams than shown, resets the whole model because rows cannot be
// matched up. Otherwise streams and templates are matched by position. Shared templates are
// updated, extra templates and streams are appended with insert signals, and a changed unlisted
// count repaints its stream row.
void TemplateTreeModel::SetStreams(std::uint64_t run, const std::vector<CatalogStream>& streams) {
    if (run != run_ || streams.size() < streams_.size()) {
        beginResetModel();
        run_ = run;
        streams_ = streams;
        endResetModel();
        return;
    }
    for (std::size_t s = 0; s < streams_.size(); ++s) {
        CatalogStream& shown = streams_[s];
        const CatalogStream& now = streams[s];
        // Only templates present in both lists are updated; templates past the end of a shorter
        // new list stay as shown.
        const std::size_t known = std::min(shown.templates.size(), now.templates.size());
        for (std::size_t t = 0; t < known; ++t)
            UpdateTemplate(s, t, now.templates[t]);
        // The insertion is announced before streams_ changes, so rowCount reports the new size
        // only after beginInsertRows. Example: 3 shown and 5 now inserts rows 3 to 4 under the
        // stream.
        if (now.templates.size() > shown.templates.size()) {
            beginInsertRows(index(static_cast<int>(s), 0), static_cast<int>(shown.templates.size()),
                            static_cast<int>(now.templates.size()) - 1);
            shown.templates.insert(shown.templates.end(),
                                   now.templates.begin() +
                                       static_cast<std::ptrdiff_t>(shown.templates.size()),
                                   now.templates.end());
            endInsertRows();
        }
        // The unlisted count appears in the stream row's State column, so a change repaints that
        // row across all columns.
        if (shown.unlisted != now.unlisted) {
            shown.unlisted = now.unlisted;
            const QModelIndex row = index(static_cast<int>(s), 0);
            emit dataChanged(row, row.siblingAtColumn(kTemplateColumns - 1));
        }
    }
    // Streams past those already shown become new top-level rows. This runs after the loop, so the
    // loop walks only streams that both lists share; the reset above guarantees streams is at
    // least as long as streams_.
    if (streams.size() > streams_.size()) {
        beginInsertRows({}, static_cast<int>(streams_.size()),
                        static_cast<int>(streams.size()) - 1);
        streams_.insert(streams_.end(),
                        streams.begin() + static_cast<std::ptrdiff_t>(streams_.size()),
                        streams.end());
        endInsertRows();
    }
}

// Replaces one shown template and announces removed or added field rows around the assignment, so
// a view never sees a count that differs from rowCount. Example: 7 fields before and 4 after
// removes rows 4 to 6.
void TemplateTreeModel::UpdateTemplate(std::size_t stream, std::size_t index,
                                       const CatalogTemplate& now) {
    CatalogTemplate& shown = streams_[stream].templates[index];
    const QModelIndex node = TemplateIndex(stream, index);
    const int before = static_cast<int>(FieldCount(shown));
    const int after = static_cast<int>(FieldCount(now));
    if (after < before) {
        beginRemoveRows(node, after, before - 1);
        shown = now;
        endRemoveRows();
    } else if (after > before) {
        beginInsertRows(node, before, after - 1);
        shown = now;
        endInsertRows();
    } else {
        shown = now;
    }
    // The template's cells can change even when its field count does not, so its whole row is
    // repainted. Each field's first cell is repainted too, the only column where data() shows
    // fields.
    emit dataChanged(node, node.siblingAtColumn(kTemplateColumns - 1));
    if (after > 0)
        emit dataChanged(this->index(0, 0, node), this->index(after - 1, 0, node));
}

// Decodes the ID that index() gave. An ID of 0 marks a stream row. An ID without the field bit is
// a template whose stream is the ID minus 1. Otherwise the stream and template come from the bit
// fields. In each case the index's row supplies the last coordinate.
TemplateTreeModel::Node TemplateTreeModel::NodeOf(const QModelIndex& index) const {
    Node node;
    const quintptr id = index.internalId();
    if (id == 0) {
        node.stream = static_cast<std::size_t>(index.row());
    } else if ((id & kFieldBit) == 0) {
        node.level = Level::Template;
        node.stream = id - 1;
        node.templ = static_cast<std::size_t>(index.row());
    } else {
        node.level = Level::Field;
        node.stream = (id & ~kFieldBit) >> kTemplateBits;
        node.templ = id & ((quintptr{1} << kTemplateBits) - 1);
        node.field = static_cast<std::size_t>(index.row());
    }
    return node;
}

// A field index yields the template that holds it, so a selected field acts for its template;
// invalid indexes and streams give nothing.
std::optional<TemplateTreeModel::TemplateRef>
TemplateTreeModel::TemplateAt(const QModelIndex& index) const {
    if (!index.isValid())
        return std::nullopt;
    const Node node = NodeOf(index);
    if (node.level == Level::Stream)
        return std::nullopt;
    return TemplateRef{node.stream, node.templ};
}

// Builds the index directly without hasIndex, so the caller must pass a stream and template that
// exist in streams_.
QModelIndex TemplateTreeModel::TemplateIndex(std::size_t stream, std::size_t index) const {
    return createIndex(static_cast<int>(index), 0, TemplateParentId(stream));
}

// The child's ID is computed from the parent's node, so every index knows its parent without any
// stored tree.
QModelIndex TemplateTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, quintptr{0});
    const Node p = NodeOf(parent);
    if (p.level == Level::Stream)
        return createIndex(row, column, TemplateParentId(p.stream));
    return createIndex(row, column, FieldParentId(p.stream, p.templ));
}

QModelIndex TemplateTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    const Node node = NodeOf(child);
    switch (node.level) {
    case Level::Stream:
        return {};
    case Level::Template:
        // A template's parent is rebuilt as its stream's row in column 0 with ID 0, matching what
        // index() gives for the root's children.
        return createIndex(static_cast<int>(node.stream), 0, quintptr{0});
    case Level::Field:
        return TemplateIndex(node.stream, node.templ);
    }
    return {};
}

int TemplateTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return static_cast<int>(streams_.size());
    // Only column 0 has children, so views expand the tree through the first cell.
    if (parent.column() != 0)
        return 0;
    const Node node = NodeOf(parent);
    switch (node.level) {
    case Level::Stream:
        return static_cast<int>(streams_[node.stream].templates.size());
    case Level::Template:
        return static_cast<int>(FieldCount(streams_[node.stream].templates[node.templ]));
    case Level::Field:
        return 0;
    }
    return 0;
}

int TemplateTreeModel::columnCount(const QModelIndex&) const {
    return kTemplateColumns;
}

// The display, tooltip and accessible-text roles share the same strings, apart from the count left
// out of stream tooltips and the additions made to field tooltips.
QVariant TemplateTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole))
        return {};
    const Node node = NodeOf(index);
    const CatalogStream& stream = streams_[node.stream];
    const auto column = static_cast<TemplateColumn>(index.column());
    if (node.level == Level::Stream) {
        if (column == TemplateColumn::Template)
            return Text(StreamNodeText(stream.key));
        if (column == TemplateColumn::Fields && role != Qt::ToolTipRole)
            return Text(std::to_string(stream.templates.size()) +
                        (stream.templates.size() == 1 ? " template" : " templates"));
        // A stream's State cell tells how many of its templates did not fit in the list.
        if (column == TemplateColumn::State && stream.unlisted > 0)
            return Text(std::to_string(stream.unlisted) + " more not listed: the list is full");
        return {};
    }
    const CatalogTemplate& t = stream.templates[node.templ];
    if (node.level == Level::Template)
        return Text(TemplateCellText(t, column, timeText_));
    // A field's node tells all in its first cell; the tooltip adds what the
    // registry says of the element's meaning.
    if (column != TemplateColumn::Template)
        return {};
    // A field row exists only when FieldCount is above zero, so the definition is present here and
    // node.field is within its fields.
    const netflow::TemplateField& field = t.definition->Fields()[node.field];
    std::string text = FieldNodeText(FieldParts(field, node.field));
    if (role == Qt::ToolTipRole) {
        const netflow::ElementInfo info = FieldElement(field);
        if (!netflow::SemanticsName(info.semantics).empty())
            text += "; semantics " + std::string(netflow::SemanticsName(info.semantics));
        if (!info.units.empty())
            text += "; units " + std::string(info.units);
        // In an options template the first ScopeCount fields are the scope fields.
        if (t.definition->IsOptions() && node.field < t.definition->ScopeCount())
            text += "; scope";
    }
    return Text(text);
}

// Titles are given only for horizontal display text within the column range; everything else gets
// an empty value.
QVariant TemplateTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kTemplateColumns)
        return {};
    return QString::fromLatin1(TemplateColumnTitle(static_cast<TemplateColumn>(section)));
}

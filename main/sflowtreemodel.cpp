/*
 * Three-level item model over copies of the snapshot's sFlow streams. Agents are at the top, their
 * sources below them, and each source's record formats below that, with one more row for records
 * of other formats when there are any. Indexes carry no pointers: the internal ID encodes the
 * parent's position, and NodeOf decodes it, so index, parent, rowCount and data all go through
 * NodeOf. SetAgents either resets the model or updates kept rows and inserts new ones at each
 * level, so expansion and selection survive.
 */
#include "main/sflowtreemodel.h"

#include "exporters/sflowtext.h"

namespace {

// An index's internal ID names its parent: 0 for an agent (the root's
// child), 1 + agent for a source, and the agent and source (with the top bit
// set) for a format.
constexpr quintptr kFormatBit = quintptr{1} << 62;
// The source takes the low 24 bits and the agent sits above them. Agent 2, source 5 packs to
// kFormatBit | (2 << 24) | 5, and NodeOf recovers 2 and 5.
constexpr int kSourceBits = 24;

// ID 0 marks top-level rows, so source IDs start at 1: agent 0's sources carry 1.
quintptr SourceParentId(std::size_t agent) {
    return 1 + agent;
}

quintptr FormatParentId(std::size_t agent, std::size_t source) {
    return kFormatBit | (quintptr{agent} << kSourceBits) | source;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

bool NumericColumn(int column) {
    const auto c = static_cast<SflowTreeColumn>(column);
    return c == SflowTreeColumn::Records || c == SflowTreeColumn::FlowSamples ||
           c == SflowTreeColumn::CounterSamples;
}

} // namespace

SflowTreeModel::SflowTreeModel(QObject* parent)
    : QAbstractItemModel(parent), timeText_(DateTimeText::System()) {}

// formats.size 3 with otherRecords 7 gives 4 rows, the last being the other-formats row; with
// otherRecords 0 it gives 3.
std::size_t SflowTreeModel::FormatRows(const SflowSourceFigures& source) {
    return source.formats.size + (source.formats.otherRecords > 0 ? 1 : 0);
}

void SflowTreeModel::SetAgents(const ExporterSnapshot& snapshot) {
    // Only sFlow streams are taken, in snapshot order; their positions are the agent rows.
    std::vector<const StreamFigures*> now;
    for (const StreamFigures& stream : snapshot.streams)
        if (stream.key.sflow)
            now.push_back(&stream);
    // Fewer agents or sources, or another agent in a place: a new run.
    bool extends = now.size() >= agents_.size();
    for (std::size_t a = 0; extends && a < agents_.size(); ++a)
        extends = now[a]->key == agents_[a].key &&
                  now[a]->sflow.sources.size() >= agents_[a].sflow.sources.size();
    if (!extends) {
        beginResetModel();
        agents_.clear();
        for (const StreamFigures* stream : now)
            agents_.push_back(*stream);
        endResetModel();
        return;
    }
    // For each kept agent, its known sources are updated first, then new sources are appended as
    // rows, and last the agent's own figures are refreshed.
    for (std::size_t a = 0; a < agents_.size(); ++a) {
        StreamFigures& shown = agents_[a];
        const StreamFigures& fresh = *now[a];
        const std::size_t known = shown.sflow.sources.size();
        for (std::size_t s = 0; s < known; ++s)
            UpdateSource(a, s, fresh.sflow.sources[s]);
        const QModelIndex agent = index(static_cast<int>(a), 0);
        if (fresh.sflow.sources.size() > known) {
            beginInsertRows(agent, static_cast<int>(known),
                            static_cast<int>(fresh.sflow.sources.size()) - 1);
            shown.sflow.sources.insert(shown.sflow.sources.end(),
                                       fresh.sflow.sources.begin() +
                                           static_cast<std::ptrdiff_t>(known),
                                       fresh.sflow.sources.end());
            endInsertRows();
        }
        // The agent's own figures, its sources now being those shown.
        std::vector<SflowSourceFigures> sources = std::move(shown.sflow.sources);
        // Assigning fresh replaces the whole agent; the sources moved out above are put back, so
        // the child rows stay the ones the insert notifications announced.
        shown = fresh;
        shown.sflow.sources = std::move(sources);
        emit dataChanged(agent, agent.siblingAtColumn(kSflowTreeColumns - 1));
    }
    // New agents are appended only after every kept agent's rows are updated.
    if (now.size() > agents_.size()) {
        beginInsertRows({}, static_cast<int>(agents_.size()), static_cast<int>(now.size()) - 1);
        for (std::size_t a = agents_.size(); a < now.size(); ++a)
            agents_.push_back(*now[a]);
        endInsertRows();
    }
}

// Example: a source that showed 3 formats and now has 4 formats plus other records gets rows 3–4
// inserted, then its own row and all 5 format rows are marked changed.
void SflowTreeModel::UpdateSource(std::size_t agent, std::size_t source,
                                  const SflowSourceFigures& now) {
    SflowSourceFigures& shown = agents_[agent].sflow.sources[source];
    const QModelIndex node = SourceIndex(agent, source);
    const int before = static_cast<int>(FormatRows(shown));
    const int after = static_cast<int>(FormatRows(now));
    if (after > before) {
        beginInsertRows(node, before, after - 1);
        shown = now;
        endInsertRows();
    } else if (after < before) { // cannot happen within a run; kept whole
        beginRemoveRows(node, after, before - 1);
        shown = now;
        endRemoveRows();
    } else {
        shown = now;
    }
    emit dataChanged(node, node.siblingAtColumn(kSflowTreeColumns - 1));
    // Kept format rows may have new counts, so they are refreshed as one block.
    if (after > 0)
        emit dataChanged(index(0, 0, node), index(after - 1, kSflowTreeColumns - 1, node));
}

// An ID of 0 means an agent whose row is the agent number. Without the format bit, the index is a
// source under agent ID−1. With the bit, the index is a format whose agent and source are unpacked
// from the ID.
SflowTreeModel::Node SflowTreeModel::NodeOf(const QModelIndex& index) const {
    Node node;
    const quintptr id = index.internalId();
    if (id == 0) {
        node.agent = static_cast<std::size_t>(index.row());
    } else if ((id & kFormatBit) == 0) {
        node.level = Level::Source;
        node.agent = id - 1;
        node.source = static_cast<std::size_t>(index.row());
    } else {
        node.level = Level::Format;
        node.agent = (id & ~kFormatBit) >> kSourceBits;
        node.source = id & ((quintptr{1} << kSourceBits) - 1);
        node.format = static_cast<std::size_t>(index.row());
    }
    return node;
}

QModelIndex SflowTreeModel::SourceIndex(std::size_t agent, std::size_t source) const {
    return createIndex(static_cast<int>(source), 0, SourceParentId(agent));
}

QModelIndex SflowTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent))
        return {};
    // Children of the root carry 0, children of an agent carry 1 + agent, and children of a source
    // carry the packed pair. Format rows have no children, so hasIndex rejects them first.
    if (!parent.isValid())
        return createIndex(row, column, quintptr{0});
    const Node p = NodeOf(parent);
    if (p.level == Level::Agent)
        return createIndex(row, column, SourceParentId(p.agent));
    return createIndex(row, column, FormatParentId(p.agent, p.source));
}

QModelIndex SflowTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    const Node node = NodeOf(child);
    switch (node.level) {
    case Level::Agent:
        return {};
    case Level::Source:
        // Parents are made in column 0, the only column rowCount gives children.
        return createIndex(static_cast<int>(node.agent), 0, quintptr{0});
    case Level::Format:
        return SourceIndex(node.agent, node.source);
    }
    return {};
}

int SflowTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return static_cast<int>(agents_.size());
    if (parent.column() != 0)
        return 0;
    const Node node = NodeOf(parent);
    switch (node.level) {
    case Level::Agent:
        return static_cast<int>(agents_[node.agent].sflow.sources.size());
    case Level::Source:
        return static_cast<int>(FormatRows(agents_[node.agent].sflow.sources[node.source]));
    case Level::Format:
        return 0;
    }
    return 0;
}

int SflowTreeModel::columnCount(const QModelIndex&) const {
    return kSflowTreeColumns;
}

QVariant SflowTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (role == Qt::TextAlignmentRole && NumericColumn(index.column()))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)
        return {};
    const Node node = NodeOf(index);
    const auto column = static_cast<SflowTreeColumn>(index.column());
    const StreamFigures& agent = agents_[node.agent];
    if (node.level == Level::Agent)
        return Text(SflowAgentCell(agent, column, timeText_));
    const SflowSourceFigures& source = agent.sflow.sources[node.source];
    if (node.level == Level::Source)
        return Text(SflowSourceCell(source, column, timeText_));
    // A row past the source's format list is the other-formats row; only its Name column has text.
    if (node.format < source.formats.size)
        return Text(SflowFormatCell(source.formats.items[node.format], column, timeText_));
    return column == SflowTreeColumn::Name ? Text(SflowOtherFormatsText(source.formats))
                                           : QVariant();
}

QVariant SflowTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display titles are given; every other request gets an empty value.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kSflowTreeColumns)
        return {};
    return QString::fromLatin1(SflowTreeColumnTitle(static_cast<SflowTreeColumn>(section)));
}

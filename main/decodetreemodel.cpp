/*
 * Presents a tree of DecodeNode values, held by value in tree_, as a three-column Qt item model.
 * Each index's internal pointer is the address of its node inside its parent's children vector, or
 * inside tree_ for top-level nodes. parent() follows node->parent, and a node's row is found by
 * pointer subtraction. SetTree replaces the whole tree inside a model reset, because every stored
 * pointer changes when the vectors do.
 */
#include "main/decodetreemodel.h"

#include <QBrush>
#include <QColor>

void DecodeTreeModel::SetTree(std::vector<DecodeNode> tree) {
    beginResetModel();
    tree_ = std::move(tree);
    // Parent links are set on the nodes once they live in tree_, since indexes and RowOf work from
    // those nodes' addresses.
    SetParents(tree_);
    endResetModel();
}

const DecodeNode* DecodeTreeModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<const DecodeNode*>(index.internalPointer()) : nullptr;
}

// The row is the node's position in its siblings' vector: a parent's third child gives 2. The node
// must lie inside ChildrenOf(node->parent).
int DecodeTreeModel::RowOf(const DecodeNode* node) const {
    const std::vector<DecodeNode>& siblings = ChildrenOf(node->parent);
    return static_cast<int>(node - siblings.data());
}

QModelIndex DecodeTreeModel::IndexOf(const DecodeNode* node) const {
    // A null node, the invisible root, gives an invalid index; any other node gets column 0.
    return node ? createIndex(RowOf(node), 0, node) : QModelIndex();
}

QModelIndex DecodeTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const std::vector<DecodeNode>& children = ChildrenOf(NodeOf(parent));
    // A row or column out of range gives an invalid index rather than a pointer past the vector.
    if (row < 0 || row >= static_cast<int>(children.size()) || column < 0 || column >= kColumns)
        return {};
    return createIndex(row, column, &children[static_cast<std::size_t>(row)]);
}

QModelIndex DecodeTreeModel::parent(const QModelIndex& child) const {
    const DecodeNode* node = NodeOf(child);
    return node ? IndexOf(node->parent) : QModelIndex();
}

int DecodeTreeModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children, so the other columns of a row never expand.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return static_cast<int>(ChildrenOf(NodeOf(parent)).size());
}

int DecodeTreeModel::columnCount(const QModelIndex&) const {
    return kColumns;
}

QVariant DecodeTreeModel::data(const QModelIndex& index, int role) const {
    const DecodeNode* node = NodeOf(index);
    if (!node)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        switch (index.column()) {
        case Name:
            return QString::fromStdString(node->name);
        case Value:
            return QString::fromStdString(node->value);
        case Bytes:
            return QStringLiteral("%1+%2").arg(node->offset).arg(node->length);
        default:
            return {};
        }
    }
    // A node with any finding is drawn in dark red in every column.
    if (role == Qt::ForegroundRole && !node->fault.empty())
        return QBrush(QColor(0xb0, 0x00, 0x20));
    return {};
}

QVariant DecodeTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Name:
        return QStringLiteral("Name");
    case Value:
        return QStringLiteral("Value");
    case Bytes:
        return QStringLiteral("Bytes");
    default:
        return {};
    }
}

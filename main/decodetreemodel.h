// The decode tree of one datagram as an item model: columns Name, Value and
// Bytes ("offset+length"); a fault's row carries its finding code.
#pragma once

#include "decode/decodetree.h"

#include <QAbstractItemModel>

#include <vector>

class DecodeTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { Name, Value, Bytes };
    static constexpr int kColumns = 3;

    using QAbstractItemModel::QAbstractItemModel;

    // Shows `tree`, whose parents must be set; empty shows nothing.
    void SetTree(std::vector<DecodeNode> tree);
    const std::vector<DecodeNode>& Tree() const { return tree_; }

    const DecodeNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const DecodeNode* node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const std::vector<DecodeNode>& ChildrenOf(const DecodeNode* node) const {
        return node ? node->children : tree_;
    }
    int RowOf(const DecodeNode* node) const;

    std::vector<DecodeNode> tree_;
};

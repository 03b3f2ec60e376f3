// The Options tab's tree: one node per exporter stream that sent options
// records, under it one node per table (interfaces, samplers, VRFs,
// applications, other options templates), under that one row per scope
// value, with the texts of exporters/optionstext.h.
#pragma once

#include "exporters/optionstables.h"
#include "report/datetimetext.h"

#include <QStandardItemModel>

class OptionsTreeModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit OptionsTreeModel(QObject* parent = nullptr);

    // Shows `snapshot`'s streams, made again from it: the tables are small.
    void SetStreams(const OptionsSnapshot& snapshot);

private:
    DateTimeText timeText_;
};

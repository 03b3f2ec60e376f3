// The selected streams over time, below the Exporters table: records and
// datagrams per second, what was missed and dropped per second in colours of
// loss, the exporter's clock offset on an axis of its own, and restarts and
// first findings as markers whose tooltips say their code. A tab beside the
// chart holds the same numbers as a table; "Save as CSV..." writes them.
#pragma once

#include "exporters/ratetable.h"

#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QTabWidget;
class QTableView;
class QValueAxis;
class RateTableModel;
class SaveLogDialog;
class SaveSlot;

// The series of the streams at these places (ExporterAccounting's order),
// markers included, then this computer's drops (RateSeries::thisComputer).
using RatesSource = std::function<std::vector<RateSeries>(const std::vector<std::size_t>& places)>;

class ExporterChartPane : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxStreams = 8;
    // The time ranges offered, in seconds; 0 is the whole run.
    static constexpr int kRanges[] = {60, 600, 3600, 0};
    static constexpr int kDefaultRange = 1; // 10 min
    // A line has at most two points per pixel column of the plot (its
    // lowest and highest second there), and all lines together at most
    // this many: with many streams, a column is a few pixels wide.
    static constexpr std::size_t kMaxPointsDrawn = 16'000;
    // The plot's width assumed before the chart was first laid out.
    static constexpr double kUnlaidWidth = 1000;

    explicit ExporterChartPane(QWidget* parent = nullptr);

    QComboBox* RangeBox;
    QTabWidget* Tabs;
    QChartView* ChartView;
    QTableView* DataTable;
    QLabel* StatusLabel;
    QPushButton* SaveCsvButton;

    void SetSource(RatesSource source) { source_ = std::move(source); }
    // The streams to show; beyond kMaxStreams are left out.
    void SetPlaces(std::vector<std::size_t> places);
    // Reads the series and redraws; the visible range follows the newest
    // second unless the user zoomed.
    void Refresh();
    // Draws these series (the part of Refresh after reading).
    void Show(std::vector<RateSeries> series);
    // Back to the chosen range, as a double-click does.
    void ResetZoom();

    QChart& Chart() const;
    // The chart's series by name ("192.0.2.1:2055 v5 engine 0/0 records/s"),
    // or nullptr.
    QLineSeries* LineSeries(const QString& name) const;
    // The tooltip of the marker at `ms` (as an x value), empty when none.
    QString MarkerTip(qint64 ms) const;
    const RateTableModel& DataModel() const { return *dataModel_; }

    std::string Csv() const { return RatesCsv(*series_, "\n"); }
    void SaveCsvClick();
    void SaveCsv(const QString& path);
    SaveSlot& saves() const { return *saves_; }

private:
    struct Lines {
        QLineSeries* records;
        QLineSeries* datagrams;
        QLineSeries* missed;
        QLineSeries* agentDrops;
        QLineSeries* clock;
        QScatterSeries* markers;
    };
    void Rebuild(const std::vector<RateSeries>& series);
    // Draws series_ in the range chosen or zoomed into.
    void Draw();
    // The range chosen in RangeBox, ending at the newest second, in ms.
    std::pair<qint64, qint64> ChosenRange() const;
    void ApplyRange();

    RatesSource source_;
    std::vector<std::size_t> places_;
    std::shared_ptr<const std::vector<RateSeries>> series_ =
        std::make_shared<const std::vector<RateSeries>>();
    std::vector<StreamKey> shownKeys_; // whose lines exist
    std::vector<Lines> lines_;
    QLineSeries* hostDrops_ = nullptr;
    QDateTimeAxis* timeAxis_;
    QValueAxis* rateAxis_;
    QValueAxis* lossAxis_;
    QValueAxis* clockAxis_;
    std::map<qint64, QString> markerTips_;
    bool zoomed_ = false; // the user chose the time shown by dragging
    qint64 firstMs_ = 0;
    qint64 lastMs_ = 0;
    RateTableModel* dataModel_;
    SaveLogDialog* saveDialog_;
    SaveSlot* saves_;
    QString lastSaveName_;
};

#include "main/exporterchart.h"

#include "exporters/exportertable.h"
#include "main/csvsave.h"
#include "main/errorbox.h"
#include "main/ratetablemodel.h"
#include "main/saveinprogress.h"
#include "main/savelogdialog.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPen>
#include <QPushButton>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Drag to zoom into a stretch of time; a double-click goes back.
class ZoomableChartView : public QChartView {
public:
    ZoomableChartView(QChart* chart, QWidget* parent, std::function<void()> zoomed,
                      std::function<void()> reset)
        : QChartView(chart, parent), zoomed_(std::move(zoomed)), reset_(std::move(reset)) {
        setRubberBand(QChartView::HorizontalRubberBand);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QChartView::mouseReleaseEvent(event); // zooms (right button: out)
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
            zoomed_();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        reset_();
        event->accept();
    }

private:
    std::function<void()> zoomed_;
    std::function<void()> reset_;
};

// Each stream its own colour; loss in reds, whatever the stream.
const QColor kStreamColours[ExporterChartPane::kMaxStreams] = {
    QColor(0x1f, 0x77, 0xb4), QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
    QColor(0x17, 0xbe, 0xcf), QColor(0x8c, 0x56, 0x4b), QColor(0x7f, 0x7f, 0x7f),
    QColor(0xbc, 0xbd, 0x22), QColor(0x00, 0x3f, 0x5c)};
const QColor kMissedColour(0xd6, 0x27, 0x28);
const QColor kAgentDropColour(0xff, 0x7f, 0x0e);
const QColor kHostDropColour(0xe3, 0x77, 0xc2);

QString Label(const StreamKey& key) {
    return QString::fromStdString(ExporterText(key) + " " + VersionText(key.version) + " " +
                                  StreamText(key));
}

// Solid and one pixel wide: a dashed or wider pen costs the painter many
// times more over an hour of points.
QLineSeries* AddLine(QChart& chart, const QString& name, const QColor& colour) {
    auto* line = new QLineSeries(&chart);
    line->setName(name);
    QPen pen(colour);
    pen.setWidth(0);
    line->setPen(pen);
    chart.addSeries(line);
    return line;
}

qint64 BucketMs(const StreamTimeline& t, std::size_t i) {
    return (t.FirstSecond() + static_cast<qint64>(i) * t.BucketSeconds()) * 1000;
}

} // namespace

ExporterChartPane::ExporterChartPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ExporterChartPane"));
    setAccessibleName(QStringLiteral("Streams over time"));

    auto* chart = new QChart;
    chart->setObjectName(QStringLiteral("ExporterChart"));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(2, 2, 2, 2));
    timeAxis_ = new QDateTimeAxis(chart);
    timeAxis_->setFormat(QStringLiteral("HH:mm:ss"));
    timeAxis_->setTitleText(QStringLiteral("Time (local)"));
    rateAxis_ = new QValueAxis(chart);
    rateAxis_->setTitleText(QStringLiteral("per second"));
    rateAxis_->setLabelFormat(QStringLiteral("%.0f"));
    // Loss is far below the rates: an axis of its own, in the colour of loss.
    lossAxis_ = new QValueAxis(chart);
    lossAxis_->setTitleText(QStringLiteral("lost per second"));
    lossAxis_->setTitleBrush(kMissedColour);
    lossAxis_->setLabelsColor(kMissedColour);
    lossAxis_->setLabelFormat(QStringLiteral("%.0f"));
    clockAxis_ = new QValueAxis(chart);
    clockAxis_->setTitleText(QStringLiteral("clock offset ms"));
    clockAxis_->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(timeAxis_, Qt::AlignBottom);
    chart->addAxis(rateAxis_, Qt::AlignLeft);
    chart->addAxis(lossAxis_, Qt::AlignRight);
    chart->addAxis(clockAxis_, Qt::AlignRight);

    ChartView = new ZoomableChartView(
        chart, this, [this] { zoomed_ = true; }, [this] { ResetZoom(); });
    ChartView->setObjectName(QStringLiteral("ExporterChartView"));
    ChartView->setAccessibleName(QStringLiteral("Chart of the selected streams"));
    ChartView->setAccessibleDescription(QStringLiteral(
        "The same numbers are in the Data tab. Drag to zoom, double-click to reset"));
    ChartView->setRenderHint(QPainter::Antialiasing, false);
    ChartView->setMinimumHeight(180);

    dataModel_ = new RateTableModel(this);
    DataTable = new QTableView(this);
    DataTable->setObjectName(QStringLiteral("ChartDataTable"));
    DataTable->setAccessibleName(QStringLiteral("Chart data"));
    DataTable->setAccessibleDescription(
        QStringLiteral("One row per stream and second: the numbers the chart draws"));
    DataTable->setModel(dataModel_);
    DataTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    DataTable->setWordWrap(false);
    DataTable->verticalHeader()->hide();
    DataTable->horizontalHeader()->setStretchLastSection(true);

    Tabs = new QTabWidget(this);
    Tabs->setObjectName(QStringLiteral("ChartTabs"));
    Tabs->setAccessibleName(QStringLiteral("Chart or its data"));
    Tabs->addTab(ChartView, QStringLiteral("&Chart"));
    Tabs->addTab(DataTable, QStringLiteral("&Data"));

    RangeBox = new QComboBox(this);
    RangeBox->setObjectName(QStringLiteral("ChartRangeBox"));
    RangeBox->setAccessibleName(QStringLiteral("Time shown"));
    RangeBox->addItems({QStringLiteral("Last minute"), QStringLiteral("Last 10 minutes"),
                        QStringLiteral("Last hour"), QStringLiteral("Whole run")});
    RangeBox->setCurrentIndex(kDefaultRange);
    auto* rangeLabel = new QLabel(QStringLiteral("&Time shown:"), this);
    rangeLabel->setBuddy(RangeBox);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("ChartStatusLabel"));
    StatusLabel->setAccessibleName(QStringLiteral("Chart status"));

    SaveCsvButton = new QPushButton(QStringLiteral("Save rates as CSV..."), this);
    SaveCsvButton->setObjectName(QStringLiteral("SaveRatesButton"));
    SaveCsvButton->setAccessibleName(QStringLiteral("Save rates as CSV"));
    saves_ = new SaveSlot(this);
    connect(saves_, &SaveSlot::busyChanged, SaveCsvButton, &QWidget::setDisabled);
    saveDialog_ = MakeCsvSaveDialog(this, QStringLiteral("SaveRatesDialog"),
                                    QStringLiteral("Save the selected streams' rates as CSV"));

    auto* bar = new QHBoxLayout;
    bar->addWidget(rangeLabel);
    bar->addWidget(RangeBox);
    bar->addWidget(StatusLabel, 1);
    bar->addWidget(SaveCsvButton);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bar);
    column->addWidget(Tabs, 1);

    connect(RangeBox, &QComboBox::currentIndexChanged, this, [this] { ResetZoom(); });
    connect(SaveCsvButton, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { SaveCsvClick(); }); });
    Show({});
}

QChart& ExporterChartPane::Chart() const {
    return *ChartView->chart();
}

void ExporterChartPane::SetPlaces(std::vector<std::size_t> places) {
    if (places.size() > kMaxStreams)
        places.resize(kMaxStreams);
    if (places == places_)
        return;
    places_ = std::move(places);
    zoomed_ = false;
    Refresh();
}

void ExporterChartPane::Refresh() {
    Show(source_ && !places_.empty() ? source_(places_) : std::vector<RateSeries>{});
}

void ExporterChartPane::Rebuild(const std::vector<RateSeries>& series) {
    QChart& chart = Chart();
    chart.removeAllSeries();
    lines_.clear();
    hostDrops_ = nullptr;
    shownKeys_.clear();
    std::size_t colour = 0;
    for (const RateSeries& s : series) {
        if (s.thisComputer) {
            hostDrops_ = AddLine(chart, QStringLiteral("This computer drops/s"), kHostDropColour);
            continue;
        }
        const QString label = Label(s.key);
        const QColor own = kStreamColours[colour++ % kMaxStreams];
        Lines lines{};
        lines.records = AddLine(chart, label + QStringLiteral(" records/s"), own);
        lines.datagrams = AddLine(chart, label + QStringLiteral(" datagrams/s"), own.lighter(150));
        lines.missed = AddLine(chart, label + QStringLiteral(" missed/s"), kMissedColour);
        lines.agentDrops =
            AddLine(chart, label + QStringLiteral(" agent drops/s"), kAgentDropColour);
        lines.clock = AddLine(chart, label + QStringLiteral(" clock offset ms"), own.darker(200));
        lines.markers = new QScatterSeries(&chart);
        lines.markers->setName(label + QStringLiteral(" markers"));
        lines.markers->setColor(Qt::black);
        lines.markers->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
        lines.markers->setMarkerSize(11);
        chart.addSeries(lines.markers);
        connect(lines.markers, &QScatterSeries::hovered, this, [this](const QPointF& p, bool on) {
            if (on)
                QToolTip::showText(QCursor::pos(), MarkerTip(std::llround(p.x())), ChartView);
            else
                QToolTip::hideText();
        });
        lines_.push_back(lines);
        shownKeys_.push_back(s.key);
    }
    for (QAbstractSeries* line : chart.series()) {
        line->attachAxis(timeAxis_);
        const QString& name = line->name();
        line->attachAxis(name.endsWith(u" clock offset ms")                          ? clockAxis_
                         : name.endsWith(u" missed/s") || name.endsWith(u" drops/s") ? lossAxis_
                                                                                     : rateAxis_);
    }
    // Markers explain themselves in their tooltips.
    for (const Lines& lines : lines_)
        for (QLegendMarker* marker : chart.legend()->markers(lines.markers))
            marker->setVisible(false);
}

void ExporterChartPane::Show(std::vector<RateSeries> series) {
    std::vector<StreamKey> keys;
    bool host = false;
    for (const RateSeries& s : series) {
        if (s.thisComputer)
            host = true;
        else
            keys.push_back(s.key);
    }
    if (keys != shownKeys_ || host != (hostDrops_ != nullptr) || Chart().series().isEmpty())
        Rebuild(series);

    firstMs_ = lastMs_ = 0;
    bool any = false;
    for (const RateSeries& s : series) {
        if (s.timeline.Empty())
            continue;
        const qint64 first = BucketMs(s.timeline, 0);
        const qint64 end = BucketMs(s.timeline, s.timeline.Buckets().size());
        firstMs_ = any ? std::min(firstMs_, first) : first;
        lastMs_ = any ? std::max(lastMs_, end) : end;
        any = true;
    }
    // Points only where they can be seen: the range chosen, or all when the
    // user zoomed (a zoom may look anywhere in the run).
    const int range = kRanges[std::max(0, RangeBox->currentIndex())];
    const qint64 fromMs = zoomed_ || range == 0 ? firstMs_ : lastMs_ - qint64{range} * 1000;

    markerTips_.clear();
    double top = 1;
    double lossLow = 0;
    double lossHigh = 1;
    double clockLow = 0;
    double clockHigh = 0;
    bool anyClock = false;
    std::size_t next = 0;
    for (const RateSeries& s : series) {
        const StreamTimeline& t = s.timeline;
        const double width = static_cast<double>(t.BucketSeconds());
        QList<QPointF> records, datagrams, missed, agent, clock, markers;
        const std::vector<RateBucket>& buckets = t.Buckets();
        std::size_t first = 0;
        while (first < buckets.size() && BucketMs(t, first + 1) <= fromMs)
            ++first;
        // More buckets than the chart has room for are drawn in groups: the
        // rates as their mean, loss as its worst bucket (a burst stays seen),
        // the clock as the group's last. The Data tab has every bucket.
        const std::size_t step =
            std::max<std::size_t>(1, (buckets.size() - first + kMaxPoints - 1) / kMaxPoints);
        for (std::size_t g = first; g < buckets.size(); g += step) {
            const std::size_t end = std::min(buckets.size(), g + step);
            const double x = static_cast<double>(BucketMs(t, g));
            const double seconds = width * static_cast<double>(end - g);
            double recordSum = 0, datagramSum = 0, worstMissed = 0, worstAgent = 0;
            std::int32_t lastClock = RateBucket::kNoClock;
            for (std::size_t i = g; i < end; ++i) {
                const RateBucket& b = buckets[i];
                recordSum += b.records;
                datagramSum += b.datagrams;
                if (std::abs(b.missed) > std::abs(worstMissed))
                    worstMissed = b.missed;
                worstAgent = std::max<double>(worstAgent, b.agentDrops);
                if (b.clockOffsetMs != RateBucket::kNoClock)
                    lastClock = b.clockOffsetMs;
            }
            worstMissed /= width;
            worstAgent /= width;
            agent.append({x, worstAgent});
            lossHigh = std::max(lossHigh, worstAgent);
            if (s.thisComputer)
                continue;
            records.append({x, recordSum / seconds});
            datagrams.append({x, datagramSum / seconds});
            missed.append({x, worstMissed});
            top = std::max({top, recordSum / seconds, datagramSum / seconds});
            lossHigh = std::max(lossHigh, worstMissed);
            lossLow = std::min(lossLow, worstMissed);
            if (lastClock != RateBucket::kNoClock) {
                const double offset = lastClock;
                clockLow = anyClock ? std::min(clockLow, offset) : offset;
                clockHigh = anyClock ? std::max(clockHigh, offset) : offset;
                anyClock = true;
                clock.append({x, offset});
            }
        }
        if (s.thisComputer) {
            if (hostDrops_ != nullptr)
                hostDrops_->replace(agent);
            continue;
        }
        const QString label = Label(s.key);
        for (const TimelineMarker& m : t.Markers()) {
            // Markers in the same second share a point and its tooltip.
            const qint64 x = SecondOf(m.ms) * 1000;
            QString& tip = markerTips_[x];
            if (tip.isEmpty())
                markers.append({static_cast<double>(x), 0}); // raised to the top below
            else
                tip += QLatin1Char('\n');
            tip += QString::fromStdString(m.code) + QStringLiteral(" at ") +
                   QDateTime::fromMSecsSinceEpoch(m.ms).toString(QStringLiteral("HH:mm:ss.zzz")) +
                   QStringLiteral(", ") + label;
        }
        const Lines& lines = lines_[next++];
        lines.records->replace(records);
        lines.datagrams->replace(datagrams);
        lines.missed->replace(missed);
        lines.agentDrops->replace(agent);
        lines.clock->replace(clock);
        lines.markers->replace(markers);
    }
    rateAxis_->setRange(0, top * 1.08);
    rateAxis_->applyNiceNumbers();
    lossAxis_->setRange(lossLow * 1.08, lossHigh * 1.08);
    lossAxis_->applyNiceNumbers();
    // Markers along the top, clear of the lines.
    for (const Lines& lines : lines_) {
        QList<QPointF> points = lines.markers->points();
        for (QPointF& p : points)
            p.setY(rateAxis_->max() * 0.97);
        lines.markers->replace(points);
    }
    if (anyClock)
        clockAxis_->setRange(clockLow - 1 - (clockHigh - clockLow) * 0.05,
                             clockHigh + 1 + (clockHigh - clockLow) * 0.05);
    if (anyClock)
        clockAxis_->applyNiceNumbers();
    if (!zoomed_)
        ApplyRange();

    std::size_t streams = 0;
    for (const RateSeries& s : series)
        streams += s.thisComputer ? 0 : 1;
    StatusLabel->setText(
        streams == 0 ? QStringLiteral("Select streams in the table to chart them")
                     : QStringLiteral("%1 of at most %2 streams").arg(streams).arg(kMaxStreams));
    series_ = std::make_shared<const std::vector<RateSeries>>(std::move(series));
    dataModel_->SetSeries(series_);
}

void ExporterChartPane::ApplyRange() {
    const int range = kRanges[std::max(0, RangeBox->currentIndex())];
    const qint64 end = lastMs_ > 0 ? lastMs_ : 1000;
    const qint64 start = range == 0 ? std::min(firstMs_, end - 1000) : end - qint64{range} * 1000;
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(start), QDateTime::fromMSecsSinceEpoch(end));
}

void ExporterChartPane::ResetZoom() {
    zoomed_ = false;
    Chart().zoomReset();
    Show(*series_);
}

QLineSeries* ExporterChartPane::LineSeries(const QString& name) const {
    for (QAbstractSeries* s : Chart().series())
        if (s->name() == name)
            return qobject_cast<QLineSeries*>(s);
    return nullptr;
}

QString ExporterChartPane::MarkerTip(qint64 ms) const {
    const auto it = markerTips_.find(ms);
    return it == markerTips_.end() ? QString() : it->second;
}

void ExporterChartPane::SaveCsvClick() {
    AskAndSaveCsv(*saveDialog_, lastSaveName_, *saves_, [this] { return Csv(); });
}

void ExporterChartPane::SaveCsv(const QString& path) {
    SaveCsvInBackground(*saves_, path, Csv());
}

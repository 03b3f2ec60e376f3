/*
 * Charts the rates of up to kMaxStreams chosen streams on four axes: time, rate, loss and clock
 * offset. Beside the chart is a table of the same numbers and a CSV save. SetPlaces chooses the
 * streams and Refresh pulls their series from source_. Show shares the series with the table
 * model, and Draw rebuilds the chart's series only when the set of streams changes. Draw then
 * thins each line to at most two points per pixel column within the visible stretch and sets an
 * axis only when its range moves. A drag zoom sets zoomed_, so Draw follows the time axis's own
 * range; a double-click or a new range choice clears it.
 */
#include "main/exporterchart.h"

#include "exporters/exportertable.h"
#include "exporters/linedecimation.h"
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
        // Only a horizontal rubber band is used, so a drag zooms time alone and the value axes
        // keep their ranges.
        setRubberBand(QChartView::HorizontalRubberBand);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The base class zooms first, so the callback sees the time axis already at its new range.
        QChartView::mouseReleaseEvent(event); // zooms (right button: out)
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
            zoomed_();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        // A double-click resets the zoom instead of reaching the base class.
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
// The loss colours are fixed, not per stream, so every stream's loss reads the same way.
const QColor kMissedColour(0xd6, 0x27, 0x28);
const QColor kAgentDropColour(0xff, 0x7f, 0x0e);
const QColor kHostDropColour(0xe3, 0x77, 0xc2);

// Every line's name starts with this label and ends in a fixed suffix; Rebuild picks each line's
// axis from that suffix.
QString Label(const StreamKey& key) {
    return QString::fromStdString(ExporterText(key) + " " + VersionText(key.version) + " " +
                                  StreamText(key));
}

// Solid and one pixel wide: a dashed or wider pen costs the painter many
// times more over an hour of points.
QLineSeries* AddLine(QChart& chart, const QString& name, const QColor& colour) {
    // The chart is the line's parent, so removeAllSeries in Rebuild disposes of it.
    auto* line = new QLineSeries(&chart);
    line->setName(name);
    QPen pen(colour);
    // A width of 0 gives Qt's cosmetic one-pixel pen.
    pen.setWidth(0);
    line->setPen(pen);
    chart.addSeries(line);
    return line;
}

// Holds a value range as an axis would hold it after rounding; Draw compares it with the axis to
// tell whether the axis must change.
struct NiceRange {
    double min;
    double max;
    int ticks;

    bool operator==(const NiceRange&) const = default;
};

// What axis.setRange(low, high) then axis.applyNiceNumbers() would make of
// it, worked out on an axis of no chart, so nothing is laid out.
NiceRange NiceRangeOf(const QValueAxis& axis, double low, double high) {
    QValueAxis scratch;
    // The tick count is copied because the rounding depends on it.
    scratch.setTickCount(axis.tickCount());
    scratch.setRange(low, high);
    scratch.applyNiceNumbers();
    return {scratch.min(), scratch.max(), scratch.tickCount()};
}

qint64 BucketMs(const StreamTimeline& t, std::size_t i) {
    // Gives the start of bucket i in ms since the epoch: a first second of 100, 5-second buckets
    // and i 2 give 110000. An i equal to the bucket count gives the end of the last bucket.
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
    // The clock axis also sits on the right, beside the loss axis.
    clockAxis_ = new QValueAxis(chart);
    clockAxis_->setTitleText(QStringLiteral("clock offset ms"));
    clockAxis_->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(timeAxis_, Qt::AlignBottom);
    chart->addAxis(rateAxis_, Qt::AlignLeft);
    chart->addAxis(lossAxis_, Qt::AlignRight);
    chart->addAxis(clockAxis_, Qt::AlignRight);

    ChartView = new ZoomableChartView(
        chart, this,
        [this] {
            zoomed_ = true;
            Draw(); // the points of the stretch now shown
        },
        [this] { ResetZoom(); });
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
    // The combo's four items index kRanges in ChosenRange, so their order must match.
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
    // The save button stays disabled while a save is running.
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

    // Choosing another range drops any zoom; ResetZoom then redraws for the new range.
    connect(RangeBox, &QComboBox::currentIndexChanged, this, [this] { ResetZoom(); });
    connect(SaveCsvButton, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { SaveCsvClick(); }); });
    // The pane starts empty, with the status asking for streams to be selected.
    Show({});
}

QChart& ExporterChartPane::Chart() const {
    return *ChartView->chart();
}

// Only the first kMaxStreams places are kept. An unchanged list does nothing, and a new list
// clears the zoom.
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
    // With no source or no places, the chart is drawn empty.
    Show(source_ && !places_.empty() ? source_(places_) : std::vector<RateSeries>{});
}

// Builds one line for this computer's drops, and for every other series five lines plus a marker
// series. lines_ and shownKeys_ follow the order of the non-host series, which Draw relies on when
// it walks them with `next`.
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
        // Colours cycle through the table; with at most kMaxStreams streams each one gets its own
        // colour.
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
        // The hovered point's x is a marker's second in ms, so rounding it finds that second's tip
        // in markerTips_.
        connect(lines.markers, &QScatterSeries::hovered, this, [this](const QPointF& p, bool on) {
            if (on)
                QToolTip::showText(QCursor::pos(), MarkerTip(std::llround(p.x())), ChartView);
            else
                QToolTip::hideText();
        });
        lines_.push_back(lines);
        shownKeys_.push_back(s.key);
    }
    // Each series gets an axis from its name's suffix: " clock offset ms" goes to the clock axis,
    // and " missed/s" or " drops/s" go to the loss axis, which includes both drops lines. Records,
    // datagrams and markers go to the rate axis. Renaming a line in AddLine moves it to a
    // different axis.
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
    // The series are held in a shared pointer so the table model and the chart read the same
    // vector.
    series_ = std::make_shared<const std::vector<RateSeries>>(std::move(series));
    dataModel_->SetSeries(series_);
    Draw();
}

std::pair<qint64, qint64> ExporterChartPane::ChosenRange() const {
    // A current index of -1 counts as the first range. kRanges holds seconds, and 0 means the
    // whole run.
    const int range = kRanges[std::max(0, RangeBox->currentIndex())];
    // With no data the end is 1000 ms, so the range is never empty.
    const qint64 end = lastMs_ > 0 ? lastMs_ : 1000;
    // The whole run spans at least one second before the end. With a range of 60 and a lastMs_ of
    // 500000, the start is 440000.
    const qint64 start = range == 0 ? std::min(firstMs_, end - 1000) : end - qint64{range} * 1000;
    return {start, end};
}

void ExporterChartPane::Draw() {
    const std::vector<RateSeries>& series = *series_;
    std::vector<StreamKey> keys;
    bool host = false;
    for (const RateSeries& s : series) {
        if (s.thisComputer)
            host = true;
        else
            keys.push_back(s.key);
    }
    // The series are rebuilt only when the streams shown, the host line's presence or an empty
    // chart calls for it; otherwise only points change.
    if (keys != shownKeys_ || host != (hostDrops_ != nullptr) || Chart().series().isEmpty())
        Rebuild(series);

    // firstMs_ and lastMs_ cover all non-empty timelines and stay 0 when there are none.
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
    // Points only where they can be seen: the range chosen, or the stretch
    // the user zoomed into, with a neighbour beyond each edge so the lines
    // reach it; at most two a column (see MinMaxPerColumn).
    const auto [fromMs, toMs] = zoomed_ ? std::pair(timeAxis_->min().toMSecsSinceEpoch(),
                                                    timeAxis_->max().toMSecsSinceEpoch())
                                        : ChosenRange();
    // Columns of a pixel each, or wider when there are so many lines that
    // the points would cost Qt Charts more than a redraw can (its work per
    // point, the outline it makes of each line, dominates a redraw).
    const double plotWidth = Chart().plotArea().width();
    std::size_t lineCount = 0;
    // Each stream draws five lines and the host one; the marker series are not counted.
    for (const RateSeries& s : series)
        lineCount += s.thisComputer ? 1 : 5;
    // There is one column per pixel of plot width, or kUnlaidWidth before layout. The count is
    // capped so two points a column over all lines stays within kMaxPointsDrawn; with 8 streams,
    // that is 40 lines and at most kMaxPointsDrawn/80 columns.
    const std::size_t columns = std::clamp<std::size_t>(
        std::min(static_cast<std::size_t>(plotWidth >= 1 ? plotWidth : kUnlaidWidth),
                 kMaxPointsDrawn / 2 / std::max<std::size_t>(1, lineCount)),
        1, kMaxPointsDrawn);

    markerTips_.clear();
    // The rate axis and the top of the loss axis start at 1, so an axis over all-zero data still
    // has height.
    double top = 1;
    double lossLow = 0;
    double lossHigh = 1;
    double clockLow = 0;
    double clockHigh = 0;
    bool anyClock = false;
    struct Drawn {
        QXYSeries* line;
        const QValueAxis* axis; // none for markers
        bool dense;             // more seconds than columns
        std::vector<LinePoint> points;
    };
    std::vector<Drawn> drawn;
    std::vector<double> records, datagrams, missed, agent, clock;
    std::size_t next = 0;
    for (const RateSeries& s : series) {
        const StreamTimeline& t = s.timeline;
        const double width = static_cast<double>(t.BucketSeconds());
        const std::vector<RateBucket>& buckets = t.Buckets();
        std::size_t first = 0;
        // first is the bucket that holds fromMs; buckets that end at or before it are skipped.
        while (first < buckets.size() && BucketMs(t, first + 1) <= fromMs)
            ++first;
        std::size_t end = buckets.size();
        // Unzoomed, the range always ends at the data's end, so all later buckets are kept.
        // Zoomed, the buckets stop at the first one starting at or after toMs, which is kept as
        // the neighbour past the edge.
        if (zoomed_) {
            end = first;
            while (end < buckets.size() && BucketMs(t, end) < toMs)
                ++end;
            end = std::min(buckets.size(), end + 1);
        }
        const std::size_t count = end - first;
        for (auto* values : {&records, &datagrams, &missed, &agent, &clock})
            values->resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const RateBucket& b = buckets[first + i];
            // Counts become per-second rates: 300 records in a 5-second bucket give 60.
            records[i] = b.records / width;
            datagrams[i] = b.datagrams / width;
            missed[i] = b.missed / width;
            agent[i] = b.agentDrops / width;
            // A bucket without a clock reading is NaN on the clock line.
            clock[i] = b.clockOffsetMs == RateBucket::kNoClock
                           ? std::nan("")
                           : static_cast<double>(b.clockOffsetMs);
        }
        const double firstX = static_cast<double>(BucketMs(t, first));
        // Thins one line to the visible columns and widens the given bounds by the kept points. A
        // line counts as dense when it has more buckets than columns.
        const auto add = [&](QXYSeries* line, const QValueAxis* axis,
                             const std::vector<double>& values, double* low, double* high) {
            std::vector<LinePoint> kept = MinMaxPerColumn(values, firstX, width * 1000,
                                                          double(fromMs), double(toMs), columns);
            for (const LinePoint& p : kept) {
                *low = std::min(*low, p.y);
                *high = std::max(*high, p.y);
            }
            drawn.push_back({line, axis, count > columns, std::move(kept)});
        };
        // `unused` takes the lows of axes whose bottom stays at 0.
        double unused = 0;
        if (s.thisComputer) {
            if (hostDrops_ != nullptr)
                add(hostDrops_, lossAxis_, agent, &unused, &lossHigh);
            continue;
        }
        // lines_ follows the order of the non-host series, as Rebuild made it.
        const Lines& lines = lines_[next++];
        add(lines.records, rateAxis_, records, &unused, &top);
        add(lines.datagrams, rateAxis_, datagrams, &unused, &top);
        add(lines.missed, lossAxis_, missed, &lossLow, &lossHigh);
        add(lines.agentDrops, lossAxis_, agent, &unused, &lossHigh);
        // The clock bounds start infinite, so only a stream whose clock line kept points changes
        // clockLow and clockHigh.
        double low = INFINITY;
        double high = -INFINITY;
        add(lines.clock, clockAxis_, clock, &low, &high);
        if (!drawn.back().points.empty()) {
            clockLow = anyClock ? std::min(clockLow, low) : low;
            clockHigh = anyClock ? std::max(clockHigh, high) : high;
            anyClock = true;
        }

        const QString label = Label(s.key);
        std::vector<LinePoint> markers;
        for (const TimelineMarker& m : t.Markers()) {
            // Markers in the same second share a point and its tooltip.
            const qint64 x = SecondOf(m.ms) * 1000;
            // The tip map is shared by all streams, so markers of two streams in the same second
            // get one point and a joint tip.
            QString& tip = markerTips_[x];
            if (tip.isEmpty())
                markers.push_back({static_cast<double>(x), 0}); // raised to the top below
            else
                tip += QLatin1Char('\n');
            tip += QString::fromStdString(m.code) + QStringLiteral(" at ") +
                   QDateTime::fromMSecsSinceEpoch(m.ms).toString(QStringLiteral("HH:mm:ss.zzz")) +
                   QStringLiteral(", ") + label;
        }
        drawn.push_back({lines.markers, nullptr, false, std::move(markers)});
    }

    // The axes' ranges, rounded as each axis would round them; an axis is
    // only told when its range moves, as each change lays out its labels.
    std::vector<std::pair<QValueAxis*, NiceRange>> ranges{
        {rateAxis_, NiceRangeOf(*rateAxis_, 0, top * 1.08)},
        {lossAxis_, NiceRangeOf(*lossAxis_, lossLow * 1.08, lossHigh * 1.08)}};
    if (anyClock)
        ranges.emplace_back(clockAxis_,
                            NiceRangeOf(*clockAxis_, clockLow - 1 - (clockHigh - clockLow) * 0.05,
                                        clockHigh + 1 + (clockHigh - clockLow) * 0.05));
    const auto [startMs, endMs] = ChosenRange();
    // The time axis counts only when unzoomed; a zoomed time range belongs to the user.
    bool moves = !zoomed_ && (timeAxis_->min().toMSecsSinceEpoch() != startMs ||
                              timeAxis_->max().toMSecsSinceEpoch() != endMs);
    for (const auto& [axis, range] : ranges)
        moves = moves || range != NiceRange{axis->min(), axis->max(), axis->tickCount()};
    // When they move, every line is emptied first: the new ranges then lay
    // out no line's old points, and each line is laid out once, with its new
    // ones.
    if (moves) {
        for (QAbstractSeries* line : Chart().series())
            static_cast<QXYSeries*>(line)->clear();
        for (const auto& [axis, range] : ranges) {
            // Ticks first: the range's change then lays out their labels.
            axis->setTickCount(range.ticks);
            axis->setRange(range.min, range.max);
        }
        if (!zoomed_)
            ApplyRange();
    }
    // Where a line has more seconds than columns it is a sketch of them
    // already: points within half a pixel of the line drawn past them go
    // too (a datagrams line far below its records, a clock offset creeping
    // by a millisecond). Elsewhere only points exactly on it, as inside a
    // level stretch, go. Qt Charts' work is per point handed to it.
    const double plotHeight = Chart().plotArea().height() * ChartView->devicePixelRatioF();
    for (Drawn& d : drawn) {
        if (d.axis == nullptr) {
            for (LinePoint& p : d.points) // markers along the top, clear of the lines
                p.y = rateAxis_->max() * 0.97;
        } else {
            // perPixel is one device pixel in the axis's units; only dense lines drop points
            // within half of it.
            const double perPixel = (d.axis->max() - d.axis->min()) / plotHeight;
            DropNearLine(d.points, d.dense && plotHeight >= 1 ? perPixel / 2 : 0);
        }
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(d.points.size()));
        for (const LinePoint& p : d.points)
            points.append({p.x, p.y});
        // Each line gets its points in one call.
        d.line->replace(points);
    }

    std::size_t streams = 0;
    // The host drops line is not counted as a stream in the status.
    for (const RateSeries& s : series)
        streams += s.thisComputer ? 0 : 1;
    StatusLabel->setText(
        streams == 0 ? QStringLiteral("Select streams in the table to chart them")
                     : QStringLiteral("%1 of at most %2 streams").arg(streams).arg(kMaxStreams));
}

void ExporterChartPane::ApplyRange() {
    const auto [start, end] = ChosenRange();
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(start), QDateTime::fromMSecsSinceEpoch(end));
}

void ExporterChartPane::ResetZoom() {
    // zoomReset undoes the chart's zooms; Draw then finds the time axis away from the chosen range
    // and sets it again.
    zoomed_ = false;
    Chart().zoomReset();
    Draw();
}

QLineSeries* ExporterChartPane::LineSeries(const QString& name) const {
    // A lookup by exact name, such as a label plus " records/s". Marker series are not
    // QLineSeries, so their names give nullptr.
    for (QAbstractSeries* s : Chart().series())
        if (s->name() == name)
            return qobject_cast<QLineSeries*>(s);
    return nullptr;
}

QString ExporterChartPane::MarkerTip(qint64 ms) const {
    const auto it = markerTips_.find(ms);
    // A second with no marker gives an empty tip.
    return it == markerTips_.end() ? QString() : it->second;
}

void ExporterChartPane::SaveCsvClick() {
    // The CSV is passed as a callable, so AskAndSaveCsv chooses when it is built; lastSaveName_
    // carries the name chosen last time.
    AskAndSaveCsv(*saveDialog_, lastSaveName_, *saves_, [this] { return Csv(); });
}

void ExporterChartPane::SaveCsv(const QString& path) {
    // The CSV is built now, and the save runs on the same slot as the button's, so it also
    // disables the button while busy.
    SaveCsvInBackground(*saves_, path, Csv());
}

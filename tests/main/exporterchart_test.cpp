// The chart pane of the Exporters window: the selected streams over time,
// from nfsim's datagrams in a capture's time and live over loopback.
#include "exporters/exportertimeline.h"
#include "findings/timelineseries.h"
#include "interceptors.h"
#include "main/exporterchart.h"
#include "main/exporterswindow.h"
#include "main/exportertablemodel.h"
#include "main/main.h"
#include "main/ratetablemodel.h"
#include "main/wholenumberspinbox.h"
#include "netflow/messagedecoder.h"
#include "nfsimgenerator.h"
#include "nfsimoptions.h"
#include "support/loopback.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QFile>
#include <QLineSeries>
#include <QProcess>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr std::int64_t kStartMs = 1'700'000'000'000;
const QString kStream = QStringLiteral("127.0.0.1:40000 v5 engine 0/0");

// nfsim's datagrams as its --rate 1000 --skip 100 --restart sends them, one
// every millisecond of the capture's time, through the listener's order.
struct NfsimCapture {
    netflow::MessageDecoder decoder;
    ExporterAccounting accounting;
    ExporterTimeline timeline{accounting};

    explicit NfsimCapture(int seconds, std::int64_t restartEvery) {
        NfsimOptions options;
        options.skipEvery = 100;
        options.restartEvery = restartEvery;
        NfsimGenerator generator(3);
        std::vector<std::uint8_t> datagram(NfsimGenerator::kMaxDatagramBytes);
        for (std::int64_t i = 0; i < std::int64_t{seconds} * 1000; ++i) {
            const std::int64_t ms = kStartMs + i;
            if (RestartsBefore(options, i))
                generator.Restart(i);
            // The exporter's clock runs 2 ms behind the arrival.
            const std::size_t length = generator.Next(datagram.data(), 30, i, (ms - 2) * 1'000'000);
            if (FaultFor(options, i) == NfsimFault::Skip)
                continue;
            const netflow::DecodedMessage& m =
                decoder.Decode(std::span(datagram.data(), length), {"127.0.0.1", 40000}, ms);
            accounting.Consume(m);
            timeline.Consume(m);
        }
    }
};

std::vector<double> Values(const QLineSeries* series) {
    std::vector<double> values;
    for (const QPointF& p : series->points())
        values.push_back(p.y());
    return values;
}

// The value a line shows at each whole second from its first point to its
// last: a level stretch is drawn as its two ends only.
std::vector<double> Shown(const QLineSeries* series) {
    const QList<QPointF> points = series->points();
    std::vector<double> values;
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        const QPointF a = points[i];
        const QPointF b = points[i + 1];
        for (double x = a.x(); x < b.x(); x += 1000)
            values.push_back(a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
    }
    if (!points.isEmpty())
        values.push_back(points.back().y());
    return values;
}

double Sum(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values)
        sum += v;
    return sum;
}

ExportersWindow& OpenWith(NfsimCapture& capture) {
    auto* window = new ExportersWindow([&capture] {
        ExportersFigures figures;
        figures.snapshot = capture.accounting.Snapshot(kStartMs + 20'000);
        return figures;
    });
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->SetRatesSource([&capture](const std::vector<std::size_t>& places) {
        return TimelineSeries(capture.timeline, capture.accounting.Snapshot(kStartMs), places, {});
    });
    return *window;
}

TEST(ExporterChart, TwentySecondsOfNfsimWithSkipsShowTheRateTheLossAndTheRestart) {
    NfsimCapture capture(20, 15'000); // restarts before its 15,001st datagram
    ExportersWindow& window = OpenWith(capture);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ExporterChartPane& pane = *window.ChartPane;
    EXPECT_EQ(pane.LineSeries(kStream + QStringLiteral(" records/s")), nullptr)
        << "nothing is charted before a stream is selected";

    window.Table->selectRow(0);
    const QLineSeries* records = pane.LineSeries(kStream + QStringLiteral(" records/s"));
    const QLineSeries* datagrams = pane.LineSeries(kStream + QStringLiteral(" datagrams/s"));
    const QLineSeries* missed = pane.LineSeries(kStream + QStringLiteral(" missed/s"));
    const QLineSeries* clock = pane.LineSeries(kStream + QStringLiteral(" clock offset ms"));
    ASSERT_NE(records, nullptr);
    ASSERT_NE(datagrams, nullptr);
    ASSERT_NE(missed, nullptr);
    ASSERT_NE(clock, nullptr);

    // Every second: 990 datagrams of 30 records, within 2% of 30,000.
    const std::vector<double> rate = Shown(records);
    ASSERT_EQ(rate.size(), 20u);
    for (double r : rate)
        EXPECT_NEAR(r, 30'000, 600);
    EXPECT_EQ(Sum(rate), 30.0 * (20'000 - 200));
    EXPECT_EQ(Shown(datagrams), std::vector<double>(20, 990));
    // Each skipped datagram is a step of 30 missed records, in the second
    // the next one shows its gap: the last datagram of each second is
    // skipped, so the first second shows nine and the others ten, but for
    // the one after the restart, which hides the gap before it.
    const std::vector<double> loss = Shown(missed);
    ASSERT_EQ(loss.size(), 20u);
    for (std::size_t s = 0; s < loss.size(); ++s)
        EXPECT_EQ(loss[s], s == 0 || s == 15 ? 270 : 300) << "second " << s;
    EXPECT_EQ(Shown(clock), std::vector<double>(20, 2));

    const auto* markers = qobject_cast<QScatterSeries*>([&]() -> QAbstractSeries* {
        for (QAbstractSeries* s : pane.Chart().series())
            if (s->name() == kStream + QStringLiteral(" markers"))
                return s;
        return nullptr;
    }());
    ASSERT_NE(markers, nullptr);
    ASSERT_EQ(markers->count(), 1);
    EXPECT_EQ(markers->at(0).x(), double(kStartMs + 15'000));
    EXPECT_TRUE(pane.MarkerTip(kStartMs + 15'000).startsWith(u"restart at "))
        << pane.MarkerTip(kStartMs + 15'000).toStdString();

    // The time shown: the last ten minutes by default, then a minute.
    auto* axis = qobject_cast<QDateTimeAxis*>(pane.Chart().axes(Qt::Horizontal).first());
    ASSERT_NE(axis, nullptr);
    const qint64 endMs = kStartMs + 20'000;
    EXPECT_EQ(axis->max().toMSecsSinceEpoch(), endMs);
    EXPECT_EQ(axis->min().toMSecsSinceEpoch(), endMs - 600'000);
    pane.RangeBox->setCurrentIndex(0);
    EXPECT_EQ(axis->min().toMSecsSinceEpoch(), endMs - 60'000);
    pane.RangeBox->setCurrentIndex(3); // whole run
    EXPECT_EQ(axis->min().toMSecsSinceEpoch(), kStartMs);

    // Dragging zooms into part of it; a double-click goes back.
    pane.Tabs->setCurrentIndex(0);
    QWidget* plot = pane.ChartView->viewport();
    const QRectF area = pane.Chart().plotArea();
    const QPoint from =
        pane.ChartView->mapFromScene(area.topLeft() + QPointF(area.width() / 4, 10));
    const QPoint to = pane.ChartView->mapFromScene(area.topLeft() + QPointF(area.width() / 2, 10));
    QTest::mousePress(plot, Qt::LeftButton, {}, from);
    QTest::mouseMove(plot, to);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, to);
    EXPECT_GT(axis->min().toMSecsSinceEpoch(), kStartMs + 2'000);
    EXPECT_LT(axis->max().toMSecsSinceEpoch(), kStartMs + 18'000);
    pane.Refresh(); // a live redraw keeps the zoom
    EXPECT_GT(axis->min().toMSecsSinceEpoch(), kStartMs + 2'000);
    QTest::mouseDClick(plot, Qt::LeftButton, {}, to);
    EXPECT_EQ(axis->min().toMSecsSinceEpoch(), kStartMs);
    EXPECT_EQ(axis->max().toMSecsSinceEpoch(), endMs);

    // The Data tab: the same numbers, one row a second.
    const RateTableModel& data = pane.DataModel();
    ASSERT_EQ(data.rowCount(), 20);
    EXPECT_EQ(pane.DataTable->accessibleName(), QStringLiteral("Chart data"));
    const auto cell = [&](int row, RateColumn column) {
        return data.data(data.index(row, static_cast<int>(column)), Qt::DisplayRole).toString();
    };
    EXPECT_EQ(cell(0, RateColumn::Records), QStringLiteral("29700"));
    EXPECT_EQ(cell(15, RateColumn::Missed), QStringLiteral("270"));
    EXPECT_EQ(cell(15, RateColumn::Markers), QStringLiteral("restart"));
    EXPECT_EQ(cell(0, RateColumn::Time), QStringLiteral("2023-11-14 22:13:20Z"));

    // Save as CSV writes those rows.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rates.csv"));
    pane.SaveCsv(path);
    ASSERT_TRUE(SaveEnds(pane.saves()));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(saved.readAll()).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 22); // header, twenty seconds, nothing after the last line end
    EXPECT_TRUE(lines[0].startsWith(u"time_utc,unix_time,seconds,exporter,"));
    EXPECT_EQ(lines[1], QStringLiteral("2023-11-14 22:13:20Z,1700000000,1,127.0.0.1:40000,v5,"
                                       "engine 0/0,29700,990,270,0,,2,"));
    window.close();
}

// An hour of seconds in a plot narrower than that: each line has at most two
// points a pixel column, yet a one-second spike and a second without
// datagrams are drawn at their height, and a level line at its two ends; the
// Data tab and the CSV keep every second.
TEST(ExporterChart, AnHourIsDrawnByColumnsWithItsSpikeAndItsGapWhileItsDataHasEverySecond) {
    std::vector<RateSeries> series(1);
    series[0].key = {"192.0.2.1", 2055, 9, true, 0};
    for (std::int64_t s = 0; s < 3600; ++s)
        series[0].timeline.Add(kStartMs + s * 1000,
                               s == 1234   ? 90'000
                               : s == 2345 ? 0
                                           : 30'000 + static_cast<std::uint32_t>(s % 7),
                               1000, 0, 0);
    ExporterChartPane pane;
    pane.resize(900, 400);
    pane.RangeBox->setCurrentIndex(2); // the last hour
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.Show(series);
    const QLineSeries* records = nullptr;
    const QLineSeries* missed = nullptr;
    for (QAbstractSeries* s : pane.Chart().series()) {
        if (s->name().endsWith(u" records/s"))
            records = qobject_cast<QLineSeries*>(s);
        if (s->name().endsWith(u" missed/s"))
            missed = qobject_cast<QLineSeries*>(s);
    }
    ASSERT_NE(records, nullptr);
    ASSERT_NE(missed, nullptr);
    // Nothing missed all hour: a line of zeros from the first second to the
    // last, drawn as those two points.
    EXPECT_EQ(missed->points(),
              (QList<QPointF>{{double(kStartMs), 0}, {double(kStartMs + 3'599'000), 0}}));
    // The plot is narrower than its view, whose width bounds the columns
    // (the plot's own width moves a little as the axes' labels change).
    const int pixels = pane.ChartView->viewport()->width();
    ASSERT_LT(pixels, 1800) << "fewer pixels than half the seconds";
    EXPECT_LE(records->count(), 2 * pixels);
    const std::vector<double> values = Values(records);
    EXPECT_NE(std::find(values.begin(), values.end(), 90'000), values.end());
    EXPECT_NE(std::find(values.begin(), values.end(), 0), values.end());
    for (const QPointF& p : records->points()) {
        if (p.y() == 90'000) {
            EXPECT_EQ(p.x(), double(kStartMs + 1'234'000)) << "the spike at its own second";
        }
    }

    EXPECT_EQ(pane.DataModel().rowCount(), 3600);
    const std::string csv = pane.Csv();
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3601); // header and every second
    EXPECT_NE(csv.find(",90000,1000,"), std::string::npos);
}

TEST(ExporterChart, EightStreamsAtMostAreCharted) {
    ExporterAccounting accounting;
    ExporterTimeline timeline(accounting);
    ExporterChartPane pane;
    std::vector<std::size_t> asked;
    pane.SetSource([&](const std::vector<std::size_t>& places) {
        asked = places;
        return std::vector<RateSeries>{};
    });
    pane.SetPlaces({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Live: nfsim sends over loopback while the main window listens; the chart
// follows once a second and keeps its numbers after the stop.
TEST(ExporterChart, FollowsALiveExporterAndKeepsItsNumbersAfterStop) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TForm1 form(dir.filePath(QStringLiteral("halvoren.ini")),
                [] { return std::vector<std::string>{"127.0.0.1"}; });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const int port = FreeLoopbackPort();
    form.ComboBox1->setCurrentIndex(1);
    form.JvSpinEdit1->setValue(port);
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    ASSERT_TRUE(form.CheckBox1->isChecked());
    form.Exporters1->trigger();
    auto* window = form.findChild<ExportersWindow*>();
    ASSERT_NE(window, nullptr);

    QProcess nfsim;
    nfsim.start(QStringLiteral(NFSIM_PATH),
                {QStringLiteral("--port"), QString::number(port), QStringLiteral("--rate"),
                 QStringLiteral("1000"), QStringLiteral("--count"), QStringLiteral("3000"),
                 QStringLiteral("--skip"), QStringLiteral("100"), QStringLiteral("-q")});
    ASSERT_TRUE(nfsim.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Model().rowCount() > 0; }, 30'000));
    window->Table->selectRow(0);
    ExporterChartPane& pane = *window->ChartPane;
    // The chart fills while nfsim still sends: once a second, without a click.
    const auto records = [&]() -> const QLineSeries* {
        for (QAbstractSeries* s : pane.Chart().series())
            if (s->name().endsWith(u" records/s"))
                return qobject_cast<QLineSeries*>(s);
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return records() && records()->count() > 0; }, 30'000));
    ASSERT_TRUE(nfsim.waitForFinished(60'000));
    ASSERT_EQ(nfsim.exitCode(), 0) << nfsim.readAllStandardError().toStdString();
    // All 2,970 sent datagrams, then the chart's next redraw.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QLineSeries* r = records();
            return r && Sum(Shown(r)) == 2970.0 * 30;
        },
        30'000));
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton); // stop
    ASSERT_FALSE(form.CheckBox1->isChecked());
    pane.Refresh();
    EXPECT_EQ(Sum(Shown(records())), 2970.0 * 30);
    const QLineSeries* missed = nullptr;
    for (QAbstractSeries* s : pane.Chart().series())
        if (s->name().endsWith(u" missed/s"))
            missed = qobject_cast<QLineSeries*>(s);
    ASSERT_NE(missed, nullptr);
    // The last datagram skipped (the 3,000th) leaves no gap behind it.
    EXPECT_EQ(Sum(Shown(missed)), 29.0 * 30);
}

} // namespace

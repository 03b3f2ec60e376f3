// chart_redraw_ms: the Exporters window's chart redrawn with 8 streams over
// an hour of 1-second buckets, as the once-a-second live redraw does it
// (series replaced, data tab refilled, the chart painted), on the window
// thread. Prints the median of the runs in ms of the thread's own CPU time
// (what the redraw costs, whatever else the machine runs), and the median
// wall time beside it.
#include "exporters/ratetable.h"
#include "main/exporterchart.h"

#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 31;
    constexpr std::int64_t kStartMs = 1'700'000'000'000;
    std::vector<RateSeries> series(ExporterChartPane::kMaxStreams);
    std::uint32_t noise = 1;
    for (std::size_t k = 0; k < series.size(); ++k) {
        series[k].key = {"192.0.2." + std::to_string(k + 1), 2055, 9, true,
                         static_cast<std::uint32_t>(k)};
        for (std::int64_t s = 0; s < 3600; ++s) {
            noise = noise * 1103515245u + 12345u;
            series[k].timeline.Add(kStartMs + s * 1000, 30'000 + noise % 600, 1000 + noise % 20,
                                   static_cast<std::int32_t>(noise % 300), noise % 7,
                                   static_cast<std::int32_t>(s / 10));
        }
        series[k].timeline.Mark(kStartMs + 1'800'000, "restart");
    }
    ExporterChartPane pane;
    pane.resize(1560, 500);
    pane.RangeBox->setCurrentIndex(2); // the last hour: every bucket drawn
    pane.show();
    pane.Show(series); // the series made once, as when the selection changes
    const auto threadMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    std::vector<double> ms;
    std::vector<double> wall;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = threadMs();
        pane.Show(series);
        const QPixmap drawn = pane.ChartView->viewport()->grab();
        ms.push_back(threadMs() - cpu);
        wall.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (drawn.isNull())
            return 1;
    }
    std::sort(wall.begin(), wall.end());
    std::sort(ms.begin(), ms.end());
    std::printf("chart_redraw_ms=%.1f chart_redraw_max_ms=%.1f chart_redraw_wall_ms=%.1f\n",
                ms[ms.size() / 2], ms.back(), wall[wall.size() / 2]);
    return 0;
}

// datagram_open_ms: what the Datagram window waits for when it opens on a
// kept datagram of a full ring of kept datagrams (256 MiB by default, as
// "keepmb" keeps): the datagram found, decoded with the templates of its
// arrival, checked, and its decode tree built (ExplainKept, as the window's
// source calls it). Filling the window's tree model and dump with one
// datagram is not counted.
// The ring is filled as the listener fills it: each datagram kept, then
// decoded by the listener's decoder. IPFIX datagrams of 30 records; the
// template is sent every 4096 datagrams and redefined halfway.
//
// Opens the newest datagram, one in the middle and one near the oldest,
// in turn, each `runs` times (a different datagram every time), and prints the median wall time of
// the slowest of the three as datagram_open_ms, each beside it, and the time of replaying the whole
// ring (what opening the newest cost when every open decoded the ring from its start) as
// full_replay_ms. fault_step_ms: the median look-up of Next or Previous fault
// from the middle of the ring (NearestFaultyKept on the listener's index of
// faulty datagrams, here every 97th), without the explaining of the datagram
// it lands on, which datagram_open_ms measures.
//
//   datagram_bench [--dir DIR] [--mb MIB] [--runs R]
#include "capture/capturekeeper.h"
#include "decode/datagramexplainer.h"
#include "decode/keptdatagram.h"
#include "netflow/messagedecoder.h"
#include "tests/support/datagrambuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kTemplateId = 300;
constexpr int kRecords = 30;

std::string Option(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name)
            return argv[i + 1];
    return fallback;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Datagram `n`; `after`: the template's second layout (same fields, another order).
WireBytes Datagram(std::uint64_t n, bool after, bool announce) {
    static const std::vector<Field> kBefore = {{8, 4},  {12, 4}, {7, 2},   {11, 2},
                                               {4, 1},  {6, 1},  {1, 8},   {2, 8},
                                               {10, 4}, {14, 4}, {152, 8}, {153, 8}};
    static const std::vector<Field> kAfter = {{8, 4}, {12, 4}, {7, 2},  {11, 2},  {4, 1},   {1, 8},
                                              {2, 8}, {10, 4}, {14, 4}, {152, 8}, {153, 8}, {6, 1}};
    const std::uint32_t seconds = 1'700'000'000 + static_cast<std::uint32_t>(n / 10'000);
    ExportBuilder b = ExportBuilder::Ipfix(seconds, 1);
    if (announce)
        b.Template(kTemplateId, after ? kAfter : kBefore);
    std::vector<WireBytes> records;
    for (int r = 0; r < kRecords; ++r) {
        WireBytes record;
        const std::uint64_t v = n * kRecords + static_cast<std::uint64_t>(r);
        for (const Field& f : kBefore) {
            const std::uint64_t value =
                f.id == 152 || f.id == 153 ? std::uint64_t{seconds} * 1000 - 500 : v % 250 + f.id;
            Append(record, Be(value, f.length));
        }
        records.push_back(std::move(record));
    }
    return b.Data(kTemplateId, records)
        .Sequence(static_cast<std::uint32_t>((n - 1) * kRecords))
        .Build();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dir = QString::fromStdString(Option(argc, argv, "--dir", ""));
    const std::uint64_t mib = std::stoull(Option(argc, argv, "--mb", "256"));
    const int runs = std::max(1, std::stoi(Option(argc, argv, "--runs", "9")));

    CaptureKeeper keeper(dir);
    keeper.Reset(mib << 20);
    netflow::MessageDecoder listener;
    const std::uint64_t total = (mib << 20) / 1500 + 4096; // a little more than the ring holds
    FaultIndex faults;
    CapturedDatagram d;
    d.ends.source = {192, 0, 2, 9};
    d.ends.sourcePort = 2055;
    d.ends.destinationPort = 2055;
    for (std::uint64_t n = 1; n <= total; ++n) {
        const WireBytes bytes = Datagram(n, n >= total / 2, n % 4096 == 1 || n == total / 2);
        d.arrivalNs = (1'700'000'000'000LL + static_cast<std::int64_t>(n / 10)) * 1'000'000;
        d.payload = bytes;
        d.number = n;
        keeper.Keep(d, &listener);
        listener.Decode(bytes, netflow::ExporterId("192.0.2.9", 2055), d.arrivalNs / 1'000'000);
        if (n % 97 == 0)
            faults.Add("192.0.2.9:2055", n);
        if (n % 256 == 0)
            keeper.WaitWritten(); // as a disk that keeps pace
    }
    keeper.WaitWritten();
    std::uint64_t oldest = 0, newest = 0;
    keeper.ForEach([&](const CapturedDatagram& kept) {
        if (oldest == 0)
            oldest = kept.number;
        newest = kept.number;
    });
    if (oldest == 0 || newest - oldest < 1000 || keeper.NotKept() != 0) {
        std::fprintf(stderr, "datagram_bench: the ring was not filled (%llu not kept)\n",
                     static_cast<unsigned long long>(keeper.NotKept()));
        return 1;
    }

    const DateTimeText utc(DateTimeSettings{}, QTimeZone::utc());
    const std::uint64_t places[3] = {newest, oldest + (newest - oldest) / 2, oldest + 100};
    std::vector<double> times[3];
    for (int run = 0; run < runs; ++run)
        for (int p = 0; p < 3; ++p) {
            const std::uint64_t number = places[p] - static_cast<std::uint64_t>(run);
            QElapsedTimer timer;
            timer.start();
            const std::optional<ExplainedDatagram> shown = ExplainKept(keeper, number, utc);
            times[p].push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!shown || shown->summary.number != number || shown->tree.empty()) {
                std::fprintf(stderr, "datagram_bench: datagram %llu was not found\n",
                             static_cast<unsigned long long>(number));
                return 1;
            }
        }

    std::vector<double> steps;
    for (int run = 0; run < runs; ++run) {
        const std::uint64_t from = places[1] + static_cast<std::uint64_t>(run);
        const bool forward = run % 2 == 0;
        QElapsedTimer timer;
        timer.start();
        const std::uint64_t next =
            NearestFaultyKept(faults, keeper, from, forward, "192.0.2.9:2055");
        steps.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (next == 0 || next % 97 != 0 || (forward ? next <= from : next >= from)) {
            std::fprintf(stderr, "datagram_bench: no faulty datagram found from %llu\n",
                         static_cast<unsigned long long>(from));
            return 1;
        }
    }

    // What every open cost before chunks kept their templates: the whole
    // ring decoded and checked from its start.
    QElapsedTimer timer;
    timer.start();
    DatagramExplainer explainer(utc);
    std::uint64_t replayed = 0;
    keeper.ForEach([&](const CapturedDatagram& kept) {
        explainer.Pass(kept);
        ++replayed;
    });
    const double fullReplayMs = double(timer.nsecsElapsed()) / 1e6;

    const double newestMs = Median(times[0]), middleMs = Median(times[1]),
                 oldestMs = Median(times[2]);
    std::printf("datagram_open_ms=%.1f datagram_open_newest_ms=%.1f datagram_open_middle_ms=%.1f "
                "datagram_open_oldest_ms=%.1f fault_step_ms=%.3f full_replay_ms=%.0f "
                "ring_datagrams=%llu ring_mib=%llu\n",
                std::max({newestMs, middleMs, oldestMs}), newestMs, middleMs, oldestMs,
                Median(steps), fullReplayMs, static_cast<unsigned long long>(replayed),
                static_cast<unsigned long long>(mib));
    return 0;
}

// Captures in `make bench`:
//   capture_bench make --out FILE --datagrams N
//     writes a pcap of N NetFlow v5 datagrams of 30 records (nfsim's), one
//     every 100 us, as the program saves one; prints "records=...".
//   capture_bench save --dir DIR --datagrams N --runs R
//     keeps N such datagrams as the listener does, then saves them as a
//     capture and writes as many bytes plainly into DIR, both made durable,
//     alternating R times; prints medians as name=value pairs.
#include "capture/capturekeeper.h"
#include "capture/pcapwriter.h"
#include "nfsimgenerator.h"
#include "plainwrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr std::int64_t kSpacingNs = 100'000;

// Calls `each` with N generated datagrams from 192.0.2.1:40000 to
// 198.51.100.1:2055.
template <typename Each> void Generate(long long count, Each each) {
    NfsimGenerator generator(7);
    std::vector<std::uint8_t> buffer(NfsimGenerator::kMaxDatagramBytes);
    CapturedDatagram datagram;
    datagram.ends.source = {192, 0, 2, 1};
    datagram.ends.destination = {198, 51, 100, 1};
    datagram.ends.sourcePort = 40000;
    datagram.ends.destinationPort = 2055;
    for (long long i = 0; i < count; ++i) {
        datagram.arrivalNs = kStartNs + i * kSpacingNs;
        const std::size_t size =
            generator.Next(buffer.data(), 30, i * kSpacingNs / 1'000'000, datagram.arrivalNs);
        datagram.payload = {buffer.data(), size};
        each(datagram);
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string Option(const std::vector<std::string>& args, const char* name, const char* fallback) {
    for (std::size_t i = 2; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return fallback;
}

int Make(const std::string& out, long long count) {
    SaveCaptureFile(QString::fromStdString(out),
                    [count](const auto& each) { Generate(count, each); });
    std::printf("records=%lld\n", count * 30);
    return 0;
}

int Save(const QString& dir, long long count, int runs) {
    CaptureKeeper keeper(dir);
    keeper.Reset(std::uint64_t(count) * 1600 + (64 << 20));
    // What keeping costs the listener per datagram; the writes to the file
    // happen on the keeper's own thread, which is let catch up now and then
    // (not counted), as a disk that keeps pace would.
    double keepSeconds = 0;
    long long kept = 0;
    Generate(count, [&](const CapturedDatagram& datagram) {
        const auto start = std::chrono::steady_clock::now();
        keeper.Keep(datagram);
        keepSeconds += Seconds(start);
        if (++kept % 256 == 0)
            keeper.WaitWritten();
    });
    keeper.WaitWritten();
    const double keepNs = keepSeconds * 1e9 / double(count);
    if (keeper.KeptCount() != std::uint64_t(count)) {
        std::fprintf(stderr, "capture_bench: kept %llu of %lld\n",
                     static_cast<unsigned long long>(keeper.KeptCount()), count);
        return 1;
    }
    const QString savePath = QDir(dir).filePath(QStringLiteral("bench-save.pcap"));
    const std::string plainPath =
        QDir(dir).filePath(QStringLiteral("bench-plain.bin")).toStdString();
    std::vector<double> saves, writes;
    std::uint64_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        SaveCaptureFile(savePath, [&keeper](const auto& each) { keeper.ForEach(each); });
        saves.push_back(Seconds(start));
        bytes = std::uint64_t(QFileInfo(savePath).size());
        start = std::chrono::steady_clock::now();
        if (!PlainWrite(plainPath, std::string(8 << 20, 'x'), bytes)) {
            std::fprintf(stderr, "capture_bench: plain write to %s failed\n", plainPath.c_str());
            return 1;
        }
        writes.push_back(Seconds(start));
        QFile::remove(savePath);
        std::remove(plainPath.c_str());
    }
    const double save = Median(saves), write = Median(writes);
    std::printf(
        "bytes=%llu save_s=%.3f write_s=%.3f save_vs_write=%.2f keep_ns_per_datagram=%.0f\n",
        static_cast<unsigned long long>(bytes), save, write, write / save, keepNs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv, argv + argc);
    const long long count = std::stoll(Option(args, "--datagrams", "100000"));
    if (args.size() > 1 && args[1] == "make")
        return Make(Option(args, "--out", "capture.pcap"), count);
    if (args.size() > 1 && args[1] == "save")
        return Save(QString::fromStdString(Option(args, "--dir", "/tmp")), count,
                    std::stoi(Option(args, "--runs", "3")));
    std::fprintf(stderr, "usage: capture_bench make --out FILE --datagrams N\n"
                         "       capture_bench save --dir DIR --datagrams N --runs R\n");
    return 2;
}

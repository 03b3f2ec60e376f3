// Datagrams received over loopback, kept, saved as a pcap file and opened
// again give the same lines and the same Exporters table; tcpdump and tshark
// read the saved file and find the same UDP payloads.
#include "capture/capturereader.h"
#include "capture/pcapwriter.h"
#include "collector/bindaddress.h"
#include "collector/capturereplay.h"
#include "collector/collectorcontrol.h"
#include "exporters/exportertable.h"
#include "report/memorylog.h"
#include "support/datagrambuilder.h"
#include "support/loopback.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Base of the live clock, in milliseconds; each datagram's arrival is set as an offset from it.
constexpr std::int64_t kNowMs = 1700000000000; // 2023-11-14 22:13:20 UTC

// Live and replayed runs both format times with default settings in UTC, so their lines and CSV
// text can be compared exactly on any machine.
DateTimeText Utc() {
    return DateTimeText(DateTimeSettings{}, QTimeZone::utc());
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// A program's standard output, or nothing when it is not installed (a
// failure where make check requires the interop tools).
std::optional<QString> RunTool(const char* name, const QStringList& arguments) {
    // findExecutable searches PATH and returns an empty string when the tool is not found.
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (program.isEmpty()) {
        // Setting the variable to anything non-empty turns a missing tool into a test failure.
        // Otherwise the caller gets nullopt and skips the interop check.
        if (!qEnvironmentVariableIsEmpty("TREVANIX_REQUIRE_INTEROP"))
            ADD_FAILURE() << name << " is missing";
        return std::nullopt;
    }
    QProcess process;
    process.start(program, arguments);
    // Waits at most 60 s. A timeout or a non-zero exit adds a failure, but whatever output was
    // produced is still returned.
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// What one replay of a capture file produced: the log lines and the Exporters table as CSV.
struct Replayed {
    std::vector<std::string> lines;
    std::string exportersCsv;
};

// The clock given here always returns 0, yet the results are compared with the live run. Any time
// in the replayed output must therefore come from the file's arrival stamps.
Replayed Replay(const QString& path, ReportView view) {
    MemoryLog log;
    CollectorControl control(
        log, [] { return std::int64_t(0); }, Utc());
    CaptureReader reader(path);
    // The order is StartReplay, ReplayCapture, then Stop, and the snapshot is taken only after
    // Stop. The cancel flag is never set, so the whole file is read, and an empty error means it
    // was read to its end.
    control.StartReplay(view);
    const std::atomic<bool> cancel{false};
    EXPECT_EQ(ReplayCapture(reader, control, cancel).error, "");
    control.Stop();
    DateTimeText text = Utc();
    return {log.Lines(), ExporterTableCsv(control.ExportersSnapshot().streams, text)};
}

// An IPv4 exporter, and an IPv6 one sending to "Any": the kept datagrams are
// written with their sender's IP header and read back as they were received.
struct RoundTripCase {
    // The address the collector is bound to. The family chooses which loopback the sender uses,
    // and tcpdumpSource is text every tcpdump line must contain.
    const char* bound;
    LoopbackFamily family;
    const char* tcpdumpSource;
};

class CaptureRoundTripOf : public testing::TestWithParam<RoundTripCase> {};

TEST_P(CaptureRoundTripOf, ReceivedSavedAndOpenedGivesTheSameLogAndExporters) {
    const RoundTripCase& c = GetParam();
    if (c.family == LoopbackFamily::IPv6 && !HasIPv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    MemoryLog log;
    // Atomic because the test moves the clock while the collector reads it through the lambda.
    std::atomic<std::int64_t> now{kNowMs};
    CollectorControl control(
        log, [&now] { return now.load(); }, Utc());
    // 16 << 20 is 16,777,216 bytes, far more than these 20 small datagrams need. None is dropped,
    // so KeptCount can reach exactly i + 1.
    control.SetKeepBytes(16 << 20);
    // Port 0 lets the system choose a free port, read back through LocalPort.
    control.Start(c.bound, 0, ReportView::Flow);
    ASSERT_TRUE(control.IsListening());
    LoopbackSender sender(control.LocalPort(), c.family);

    std::vector<std::vector<std::uint8_t>> sent;
    // Starts from the lines already logged, so only the flow lines are counted from here on.
    std::size_t lines = log.Lines().size(); // the header
    for (std::uint32_t i = 0; i < 20; ++i) {
        // Each datagram arrives at its own time, some across a second.
        now = kNowMs + i * 1370 + 11;
        std::vector<V5Flow> flows;
        // 1 + i % 4 flows gives 1, 2, 3, 4, 1, and so on. Over 20 datagrams that is 5 × 10 = 50
        // flow lines, which is why more than 40 lines are expected below.
        for (std::uint8_t f = 0; f < 1 + i % 4; ++f)
            flows.push_back({{10, 0, f, 1},
                             std::uint16_t(1000 + i),
                             {10, 1, 0, 2},
                             53,
                             100u * i + f,
                             50'000 + i * 100,
                             60'000 + i * 100});
        // The first argument advances by the same 1370 per datagram as the clock does.
        sent.push_back(V5Datagram(100'000 + i * 1370, flows));
        ASSERT_TRUE(sender.Send(sent.back()));
        // The clock moves on only once this datagram's lines, one a flow, are in.
        lines += flows.size();
        // Waits up to 10 s for exactly the expected count. Moving the clock before the lines are
        // in would stamp them with the next datagram's time.
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.Lines().size() == lines; }, 10000));
        ASSERT_EQ(control.Kept().KeptCount(), i + 1);
    }
    // Stopped before the table and the file are taken, so nothing else is received in between.
    control.Stop();
    DateTimeText text = Utc();
    const std::string liveCsv = ExporterTableCsv(control.ExportersSnapshot().streams, text);

    const QString path = folder.filePath(QStringLiteral("kept.pcap"));
    // SaveCaptureFile takes a function that hands each datagram to a callback; here the datagrams
    // come from the kept store in order.
    SaveCaptureFile(path, [&control](const auto& each) { control.Kept().ForEach(each); });

    const Replayed replayed = Replay(path, ReportView::Flow);
    EXPECT_EQ(replayed.lines, log.Lines());
    EXPECT_GT(log.Lines().size(), 40u);
    EXPECT_EQ(replayed.exportersCsv, liveCsv);

    // Every payload as tshark reads it, and tcpdump's view of each packet.
    std::string expected;
    std::string expectedDump;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // tshark prints one line per packet, in file order, so the lines are expected in the order
        // they were sent.
        expected += Hex(sent[i]) + '\n';
        expectedDump += "UDP, length " + std::to_string(sent[i].size()) + '\n';
    }
    if (const auto payloads =
            RunTool("tshark", {"-r", path, "-T", "fields", "-e", "udp.payload"})) {
        EXPECT_EQ(payloads->toStdString(), expected);
    }
    if (const auto dump = RunTool("tcpdump", {"-r", path, "-nn"})) {
        std::string lengths;
        // Empty lines are skipped. section(": ", 1) keeps everything after the first ": ", which
        // should be "UDP, length N"; the colons inside the timestamp are not followed by a space.
        for (const QString& line : dump->split(u'\n', Qt::SkipEmptyParts)) {
            EXPECT_TRUE(line.contains(QLatin1String(c.tcpdumpSource))) << line.toStdString();
            lengths += line.section(QStringLiteral(": "), 1).toStdString() + '\n';
        }
        EXPECT_EQ(lengths, expectedDump);
    }
}

// The name generator gives the two cases the test names "IPv4" and "IPv6".
INSTANTIATE_TEST_SUITE_P(
    Senders, CaptureRoundTripOf,
    testing::Values(RoundTripCase{"127.0.0.1", LoopbackFamily::IPv4, "IP 127.0.0.1."},
                    RoundTripCase{kEveryLocalAddress, LoopbackFamily::IPv6, "IP6 ::1."}),
    [](const auto& info) { return info.param.family == LoopbackFamily::IPv6 ? "IPv6" : "IPv4"; });

TEST(CaptureRoundTrip, WrittenPacketsReadBackWithTheirAddressesAndNanoseconds) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A five-byte payload and an empty one, so a zero-length UDP payload is also written and read
    // back.
    const std::vector<std::uint8_t> odd = {1, 2, 3, 4, 5}, empty = {};
    std::vector<CapturedDatagram> written(3);
    // The nanosecond part is 999,999,999, and the next packet is 2 ns later in the following
    // second. Both stamps survive only if the file keeps full nanoseconds.
    written[0].arrivalNs = 1'700'000'000'999'999'999;
    written[0].ends = {false, {192, 0, 2, 1}, {198, 51, 100, 7}, 40000, 2055};
    written[0].payload = odd;
    written[1].arrivalNs = 1'700'000'001'000'000'001;
    // The IPv6 packet uses port 65535, the highest value, as its source port.
    written[1].ends = {true,
                       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                       {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 2},
                       65535,
                       4739};
    written[1].payload = odd;
    // A copy of the IPv4 packet with its payload emptied.
    written[2] = written[0];
    written[2].payload = empty;
    const QString path = folder.filePath(QStringLiteral("written.pcap"));
    SaveCaptureFile(path, [&written](const auto& each) {
        for (const CapturedDatagram& datagram : written)
            each(datagram);
    });

    CaptureReader reader(path);
    CapturedDatagram read;
    for (const CapturedDatagram& datagram : written) {
        // Next gives true once for each datagram written, then false at the end.
        ASSERT_TRUE(reader.Next(read));
        EXPECT_EQ(read.arrivalNs, datagram.arrivalNs);
        EXPECT_EQ(read.ends.ipv6, datagram.ends.ipv6);
        EXPECT_EQ(read.ends.source, datagram.ends.source);
        EXPECT_EQ(read.ends.destination, datagram.ends.destination);
        EXPECT_EQ(read.ends.sourcePort, datagram.ends.sourcePort);
        EXPECT_EQ(read.ends.destinationPort, datagram.ends.destinationPort);
        // Compared as hex so a mismatch prints readable bytes.
        EXPECT_EQ(Hex(read.payload), Hex(datagram.payload));
    }
    EXPECT_FALSE(reader.Next(read));

    // The IPv4 header checksum and IPv6's mandatory UDP checksum are right.
    if (const auto checks = RunTool(
            "tshark", {"-r", path, "-o", "udp.check_checksum:TRUE", "-o", "ip.check_checksum:TRUE",
                       "-T", "fields", "-e", "ip.checksum.status", "-e", "udp.checksum.status"})) {
        // One line per packet. The IPv6 line's first field is empty because IPv6 has no header
        // checksum.
        EXPECT_EQ(checks->toStdString(), "1\t3\n\t1\n1\t3\n"); // 1 good, 3 none (IPv4's 0)
    }
}

TEST(CaptureRoundTrip, ReplayKeysStreamsOnTheCapturedAddressBytes) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The IPv6 sender's first four bytes are the IPv4 sender's address: two
    // streams all the same, and each keeps its own sequence.
    std::vector<WireBytes> payloads;
    // Three v9 messages with sequences 0, 1 and 2. Each message is sent once from each family.
    for (std::uint32_t i = 0; i < 3; ++i)
        payloads.push_back(ExportBuilder::V9(1000 + i, 1'700'000'000 + i, 7).Sequence(i).Build());
    std::vector<CapturedDatagram> written;
    for (std::size_t i = 0; i < payloads.size(); ++i)
        for (const bool ipv6 : {false, true}) {
            CapturedDatagram& d = written.emplace_back();
            // Milliseconds are converted to nanoseconds: (kNowMs + i) × 1,000,000.
            d.arrivalNs = (kNowMs + static_cast<std::int64_t>(i)) * 1'000'000;
            d.ends = {ipv6, {192, 0, 2, 1}, {198, 51, 100, 7}, 2055, 2055};
            if (ipv6)
                d.ends.destination = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
            d.payload = payloads[i];
        }
    const QString path = folder.filePath(QStringLiteral("twofamilies.pcap"));
    SaveCaptureFile(path, [&written](const auto& each) {
        for (const CapturedDatagram& datagram : written)
            each(datagram);
    });

    MemoryLog log;
    CollectorControl control(
        log, [] { return std::int64_t(0); }, Utc());
    CaptureReader reader(path);
    control.StartReplay(ReportView::Flow);
    const std::atomic<bool> cancel{false};
    EXPECT_EQ(ReplayCapture(reader, control, cancel).error, "");
    control.Stop();
    const ExporterSnapshot snapshot = control.ExportersSnapshot();
    // Exactly two streams, with the IPv4 one first. If replay keyed streams on address text alone,
    // the two could merge.
    ASSERT_EQ(snapshot.streams.size(), 2u);
    EXPECT_EQ(snapshot.streams[0].key.address, "192.0.2.1");
    EXPECT_EQ(snapshot.streams[1].key.address, "c000:201::");
    for (const StreamFigures& stream : snapshot.streams) {
        // Each stream sees sequences 0, 1 and 2 in order, so all three arrive with none missed or
        // out of order.
        EXPECT_EQ(stream.datagrams, 3u);
        EXPECT_EQ(stream.missed, 0u);
        EXPECT_EQ(stream.outOfOrder, 0u);
    }
}

} // namespace

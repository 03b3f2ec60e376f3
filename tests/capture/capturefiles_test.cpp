// The small captures of tools/make-test-captures.py, read through the
// collector's replay: each link type and file format, VLAN tags, IPv6,
// fragments, ports, and the files that are no capture or are cut short.
#include "capture/capturereader.h"
#include "capture/fragmentreassembly.h"
#include "capture/pcapwriter.h"
#include "collector/capturereplay.h"
#include "collector/collectorcontrol.h"
#include "report/memorylog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Resolves a name in the folder named by the build-time TREVANIX_CAPTURE_TEST_DATA. The file-case
// test looks for "/data/" right before the name in each error, so that folder is expected to be
// named data.
QString DataFile(const char* name) {
    return QDir(QStringLiteral(TREVANIX_CAPTURE_TEST_DATA)).filePath(QString::fromLatin1(name));
}

// What one replay of a capture gives: the packet-view lines, the error text (empty when the whole
// file was read) and the counts of what was left out.
struct Read {
    std::vector<std::string> lines; // without the header
    std::string error;
    CaptureCounts counts;
};

// Reads a capture as the window does, in the packet view, in UTC.
Read ReadCapture(const QString& path, std::optional<std::uint16_t> port = {},
                 const std::function<void(std::uint64_t)>& afterBatch = {}) {
    Read read;
    MemoryLog log;
    // The clock given here always returns 0.
    CollectorControl control(
        log, [] { return std::int64_t(0); }, DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
    std::unique_ptr<CaptureReader> reader;
    // A file that cannot be opened as a capture throws CaptureError from the constructor. Its
    // message is returned with no lines, and the header check below is skipped because no replay
    // was started.
    try {
        reader = std::make_unique<CaptureReader>(path, port);
    } catch (const CaptureError& error) {
        read.error = error.what();
        return read;
    }
    // The replay must be started before ReplayCapture and stopped after it. That makes the log's
    // first line the packet-view header, which is checked and then dropped below.
    control.StartReplay(ReportView::Packet);
    // Never set, so the replay runs until the file's end or its first error.
    const std::atomic<bool> cancel{false};
    // afterBatch is passed on to ReplayCapture and receives a std::uint64_t after a batch. The
    // exception test uses it to throw partway through a file.
    const ReplayOutcome outcome = ReplayCapture(*reader, control, cancel, afterBatch);
    control.Stop();
    read.error = outcome.error;
    read.counts = outcome.counts;
    // at(0) throws if the log is empty, which fails the test rather than reading past the end.
    EXPECT_EQ(log.Lines().at(0), HeaderLine(ReportView::Packet));
    read.lines.assign(log.Lines().begin() + 1, log.Lines().end());
    return read;
}

// Shorthand for a file in the test data folder, with no afterBatch.
Read ReadCapture(const char* name, std::optional<std::uint16_t> port = {}) {
    return ReadCapture(DataFile(name), port);
}

TEST(CaptureFiles, EachGivesItsLinesOrItsError) {
    // Each expected line appends the last digit of the seconds and the rest of the line to this
    // prefix, so at + "2,..." starts with 22:13:22.
    const std::string at = "2023-11-14 22:13:2";
    const struct {
        const char* file;
        std::vector<std::string> lines;
        // Only the part from the file name on is compared, because the path before it depends on
        // where the data folder lives.
        std::string error; // the message from the file's name on
    } cases[] = {
        {"ethernet.pcap", {at + "0,5,1,192.0.2.1"}, ""},
        {"ethernet-nano-swapped.pcap", {at + "0,5,1,192.0.2.2"}, ""},
        {"ethernet-vlan.pcap",
         {at + "0,5,1,192.0.2.3", at + "1,5,1,192.0.2.4", at + "2,5,1,2001:db8::5"},
         ""},
        {"ethernet.pcapng", {at + "0,5,1,192.0.2.6", at + "1,5,1,2001:db8::7"}, ""},
        {"cooked.pcap", {at + "0,5,1,192.0.2.8"}, ""},
        {"cooked2.pcap", {at + "0,5,1,2001:db8::9"}, ""},
        {"raw.pcap", {at + "0,5,1,192.0.2.10", at + "1,5,1,2001:db8::b"}, ""},
        {"bsd-loopback.pcap", {at + "0,5,1,192.0.2.12", at + "1,5,1,2001:db8::d"}, ""},
        {"openbsd-loop.pcap", {at + "0,5,1,192.0.2.14"}, ""},
        // A datagram arrives with its last fragment.
        {"fragments-in-order.pcap", {at + "2,5,30,192.0.2.15"}, ""},
        {"fragments-out-of-order.pcap", {at + "2,5,30,192.0.2.16"}, ""},
        {"ipv6-fragments.pcap", {at + "2,5,30,2001:db8::13"}, ""},
        {"fragment-missing.pcap", {at + "2,5,1,192.0.2.18"}, ""},
        {"fragments-overlapping.pcap", {at + "4,5,1,192.0.2.28"}, ""},
        {"ports-and-protocols.pcap", {at + "0,5,1,192.0.2.20", at + "1,5,1,192.0.2.21"}, ""},
        // The lines before the problem stay.
        {"cut.pcap",
         {at + "0,5,1,192.0.2.23", at + "1,5,1,192.0.2.24"},
         "cut.pcap\": cut short after 2 packets."},
        {"damaged.pcap",
         {at + "0,5,1,192.0.2.26"},
         "damaged.pcap\": damaged after 1 packets (invalid packet capture length"},
        {"header-cut.pcap", {}, "header-cut.pcap\": cut short in its file header."},
        {"header-cut.pcapng", {}, "header-cut.pcapng\": cut short in its file header."},
        {"empty.pcap", {}, "empty.pcap\": the file is empty, not a capture."},
        {"text.pcap", {}, "text.pcap\": not a pcap or pcapng capture."},
        {"wifi.pcap",
         {},
         "wifi.pcap\": unsupported link type 105 (IEEE802_11); Ethernet, Linux "
         "cooked, raw IP and BSD loopback are read."},
        {"no-such-file.pcap", {}, "no-such-file.pcap\": No such file or directory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Read read = ReadCapture(c.file);
        EXPECT_EQ(read.lines, c.lines);
        if (c.error.empty()) {
            EXPECT_EQ(read.error, "");
        } else {
            // Each error starts with the quoted path, which begins with "/". The second check then
            // finds the file's part after the data folder.
            EXPECT_TRUE(read.error.starts_with("Cannot read the capture \"/")) << read.error;
            EXPECT_NE(read.error.find("/data/" + c.error), std::string::npos) << read.error;
        }
    }
}

TEST(CaptureFiles, WhatIsLeftOutIsCounted) {
    const Read missing = ReadCapture("fragment-missing.pcap");
    EXPECT_EQ(missing.counts.incompleteFragmented, 1u);
    EXPECT_EQ(missing.counts.datagrams, 1u);
    EXPECT_EQ(ReplaySkippedText(missing.counts), "1 fragmented datagram incomplete");
    EXPECT_EQ(ReadCapture("fragments-overlapping.pcap").counts.incompleteFragmented, 1u);

    // With port 2055 given, only the datagram to that port yields a line. The one to another port
    // and the one packet that is not UDP are counted, and ReplaySkippedText names both.
    const Read onePort = ReadCapture("ports-and-protocols.pcap", 2055);
    EXPECT_EQ(onePort.lines, std::vector<std::string>{"2023-11-14 22:13:20,5,1,192.0.2.20"});
    EXPECT_EQ(ReplaySkippedText(onePort.counts), "1 datagram to another port, 1 packet not UDP");
}

TEST(CaptureFiles, AnyExceptionStopsTheReplayWithAMessage) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("two-batches.pcap"));
    std::string bytes;
    // Builds a valid pcap of two batches of identical 4-byte datagrams, so afterBatch is first
    // called with a whole batch still unread.
    AppendPcapFileHeader(bytes);
    const std::uint8_t payload[] = {0, 5, 0, 0};
    CapturedDatagram datagram;
    datagram.payload = payload;
    for (int i = 0; i < 2 * kReplayBatch; ++i)
        AppendPcapPacket(bytes, datagram);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
    file.close();

    // The throw comes after the first batch. A std::bad_alloc is reported as "out of memory", and
    // the lines of that batch are kept.
    const Read read = ReadCapture(path, {}, [](std::uint64_t) { throw std::bad_alloc(); });
    EXPECT_EQ(read.error, CaptureErrorMessage(path, "stopped after 64 packets: out of memory"));
    EXPECT_EQ(read.lines.size(), std::size_t(kReplayBatch)); // those read before stay

    // Any other exception stops the replay the same way, with its what() text in the message.
    const Read other = ReadCapture(
        path, {}, [](std::uint64_t) { throw std::length_error("vector::_M_default_append"); });
    EXPECT_EQ(other.error, CaptureErrorMessage(path, "stopped after 64 packets: "
                                                     "vector::_M_default_append"));
}

// Byte i is seed + 7i, wrapped to 8 bits: for seed 1 the bytes are 1, 8, 15, 22, and so on. Two
// seeds differ at every position by their difference, so a fragment with seed 2 disagrees with the
// whole datagram at each byte it carries.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// Each case feeds fragments of one datagram (`whole` bytes long, its bytes
// Pattern(whole, 1)); a fragment with another seed carries other bytes.
TEST(FragmentReassembly, PutsTogetherOnlyWhatFits) {
    // One nanosecond past the timeout, counted from the first fragments' time of 0.
    constexpr std::int64_t kLate = FragmentReassembly::kTimeoutNs + 1;
    // A fragment carries bytes from..to-1 of the datagram. The flag "more" is false only for a
    // fragment that ends the datagram.
    struct Fragment {
        std::size_t from, to;
        bool more;
        std::int64_t timeNs = 0;
        std::uint8_t seed = 1;
    };
    const struct {
        const char* name;
        bool ipv6;
        std::size_t whole;
        std::string completes;    // per fragment: 'C' it completes the datagram, '.' not
        std::uint64_t incomplete; // after Finish
        std::vector<Fragment> fragments;
    } cases[] = {
        {"an overlap with the same bytes",
         false,
         48,
         "..C",
         0,
         {{0, 24, true}, {16, 40, true}, {40, 48, false}}},
        {"a duplicate", true, 48, "..C", 0, {{0, 24, true}, {0, 24, true}, {24, 48, false}}},
        {"an overlap with other bytes",
         false,
         48,
         "...",
         1,
         {{0, 24, true}, {16, 40, true, 0, 2}, {40, 48, false}}},
        {"a fragment inside another, other bytes",
         true,
         48,
         "...",
         1,
         {{0, 40, true}, {8, 16, true, 0, 2}, {40, 48, false}}},
        {"a fragment over others, other bytes",
         false,
         48,
         "....",
         1,
         {{8, 16, true}, {24, 32, true}, {0, 40, true, 0, 2}, {40, 48, false}}},
        {"two last fragments that disagree",
         false,
         48,
         "..",
         1,
         {{40, 48, false}, {32, 40, false}}},
        {"bytes held past the last fragment", false, 48, "..", 1, {{24, 48, true}, {0, 24, false}}},
        {"IPv4 up to 65,515 bytes",
         false,
         65515,
         ".C",
         0,
         {{0, 32768, true}, {32768, 65515, false}}},
        {"IPv4 past 65,515 bytes",
         false,
         65516,
         "..",
         1,
         {{0, 32768, true}, {32768, 65516, false}}},
        {"IPv6 up to 65,535 bytes",
         true,
         65535,
         ".C",
         0,
         {{0, 32768, true}, {32768, 65535, false}}},
        {"IPv6 past 65,535 bytes", true, 65536, ".", 1, {{32768, 65536, false}}},
        {"the rest after the timeout", false, 48, "..", 1, {{0, 24, true}, {24, 48, false, kLate}}},
        {"a duplicate after completion",
         false,
         48,
         ".C.",
         0,
         {{0, 24, true}, {24, 48, false}, {0, 24, true}}},
        {"the rest after an overlap gave it up",
         false,
         48,
         "....",
         1,
         {{0, 24, true}, {16, 40, true, 0, 2}, {40, 48, false}, {24, 40, true}}},
        {"the same identification again after completion",
         false,
         48,
         ".C.C",
         0,
         {{0, 24, true}, {24, 48, false}, {24, 48, false}, {0, 24, true}}},
        {"the same identification again after the timeout",
         false,
         48,
         "..C",
         1,
         {{0, 24, true}, {24, 48, false, kLate}, {0, 24, true, kLate}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentKey key;
        key.ipv6 = c.ipv6;
        key.identification = 1;
        const std::vector<std::uint8_t> whole = Pattern(c.whole, 1);
        FragmentReassembly reassembly;
        std::string completes;
        for (const Fragment& f : c.fragments) {
            // The fragment's bytes are cut from a full-length pattern with its own seed. For
            // example, {16, 40, true, 0, 2} carries bytes 16 to 39, each one more than the
            // datagram's own, so its overlap 16 to 23 with the first fragment disagrees.
            const std::vector<std::uint8_t> bytes = Pattern(c.whole, f.seed);
            const bool done = reassembly.Add(
                key, f.from, f.more, std::span(bytes).subspan(f.from, f.to - f.from), f.timeNs);
            completes += done ? 'C' : '.';
            if (done) {
                // Completed() is checked only right after an Add that returned true.
                EXPECT_TRUE(std::ranges::equal(reassembly.Completed(), whole));
            }
        }
        EXPECT_EQ(completes, c.completes);
        // Finish comes first so that datagrams still waiting are counted as incomplete.
        reassembly.Finish();
        EXPECT_EQ(reassembly.Incomplete(), c.incomplete);
    }
}

TEST(FragmentReassembly, TheOldestWaitingDatagramMakesRoom) {
    const std::vector<std::uint8_t> bytes = Pattern(8, 1);
    FragmentKey key;
    FragmentReassembly many;
    // Identifications 0 to kMaxPending are one more than there is room for. Adding the last one
    // gives up the oldest, identification 0, which counts once as incomplete.
    for (std::uint32_t id = 0; id <= FragmentReassembly::kMaxPending; ++id) {
        key.identification = id;
        many.Add(key, 0, true, bytes, 0);
    }
    EXPECT_EQ(many.Incomplete(), 1u);
    key.identification = 0; // its rest, come too late, counts it no second time
    many.Add(key, 8, false, bytes, 0);
    many.Finish();
    // That makes 1 given up plus kMaxPending still waiting at Finish.
    EXPECT_EQ(many.Incomplete(), FragmentReassembly::kMaxPending + 1);
}

} // namespace

// The small captures of tools/make-test-captures.py, read through the
// collector's replay: each link type and file format, VLAN tags, IPv6,
// fragments, ports, and the files that are no capture or are cut short.
#include "capture/capturereader.h"
#include "capture/fragmentreassembly.h"
#include "collector/capturereplay.h"
#include "collector/collectorcontrol.h"
#include "report/memorylog.h"

#include <QDir>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

QString DataFile(const char* name) {
    return QDir(QStringLiteral(TREVANIX_CAPTURE_TEST_DATA)).filePath(QString::fromLatin1(name));
}

struct Read {
    std::vector<std::string> lines; // without the header
    std::string error;
    CaptureCounts counts;
};

// Reads a capture as the window does, in the packet view, in UTC.
Read ReadCapture(const char* name, std::optional<std::uint16_t> port = {}) {
    Read read;
    MemoryLog log;
    CollectorControl control(
        log, [] { return std::int64_t(0); }, DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
    std::unique_ptr<CaptureReader> reader;
    try {
        reader = std::make_unique<CaptureReader>(DataFile(name), port);
    } catch (const CaptureError& error) {
        read.error = error.what();
        return read;
    }
    control.StartReplay(ReportView::Packet);
    const std::atomic<bool> cancel{false};
    const ReplayOutcome outcome = ReplayCapture(*reader, control, cancel);
    control.Stop();
    read.error = outcome.error;
    read.counts = outcome.counts;
    EXPECT_EQ(log.Lines().at(0), HeaderLine(ReportView::Packet));
    read.lines.assign(log.Lines().begin() + 1, log.Lines().end());
    return read;
}

TEST(CaptureFiles, EachGivesItsLinesOrItsError) {
    const std::string at = "2023-11-14 22:13:2";
    const struct {
        const char* file;
        std::vector<std::string> lines;
        std::string error; // the end of the message, after the file's name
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
        {"ports-and-protocols.pcap", {at + "0,5,1,192.0.2.20", at + "1,5,1,192.0.2.21"}, ""},
        // The lines before the problem stay.
        {"cut.pcap",
         {at + "0,5,1,192.0.2.23", at + "1,5,1,192.0.2.24"},
         "cut.pcap\": cut short after 2 packets."},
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
            EXPECT_TRUE(read.error.starts_with("Cannot read the capture \"/")) << read.error;
            EXPECT_TRUE(read.error.ends_with(c.error)) << read.error;
        }
    }
}

TEST(CaptureFiles, WhatIsLeftOutIsCounted) {
    const Read missing = ReadCapture("fragment-missing.pcap");
    EXPECT_EQ(missing.counts.incompleteFragmented, 1u);
    EXPECT_EQ(missing.counts.datagrams, 1u);
    EXPECT_EQ(ReplaySkippedText(missing.counts), "1 fragmented datagram incomplete");

    const Read onePort = ReadCapture("ports-and-protocols.pcap", 2055);
    EXPECT_EQ(onePort.lines, std::vector<std::string>{"2023-11-14 22:13:20,5,1,192.0.2.20"});
    EXPECT_EQ(ReplaySkippedText(onePort.counts), "1 datagram to another port, 1 packet not UDP");
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

TEST(FragmentReassembly, FragmentsThatDoNotFitAreGivenUp) {
    const std::vector<std::uint8_t> whole = Pattern(48, 1);
    const auto part = [&whole](std::size_t from, std::size_t to) {
        return std::span(whole).subspan(from, to - from);
    };
    FragmentKey key;
    key.identification = 1;

    FragmentReassembly overlapping; // an overlap with the same bytes is fine
    EXPECT_FALSE(overlapping.Add(key, 0, true, part(0, 24), 0));
    EXPECT_FALSE(overlapping.Add(key, 16, true, part(16, 40), 0));
    EXPECT_TRUE(overlapping.Add(key, 40, false, part(40, 48), 0));
    EXPECT_TRUE(std::ranges::equal(overlapping.Completed(), whole));

    FragmentReassembly twoEnds; // two last fragments that disagree
    EXPECT_FALSE(twoEnds.Add(key, 40, false, part(40, 48), 0));
    EXPECT_FALSE(twoEnds.Add(key, 32, false, part(32, 40), 0));
    EXPECT_EQ(twoEnds.Incomplete(), 1u);

    FragmentReassembly tooLong; // past 65,535 bytes
    const std::vector<std::uint8_t> tail = Pattern(16, 2);
    EXPECT_FALSE(tooLong.Add(key, 65528, false, tail, 0));
    EXPECT_EQ(tooLong.Incomplete(), 1u);

    FragmentReassembly late; // the rest comes after the timeout
    EXPECT_FALSE(late.Add(key, 0, true, part(0, 24), 0));
    EXPECT_FALSE(late.Add(key, 24, false, part(24, 48), FragmentReassembly::kTimeoutNs + 1));
    EXPECT_EQ(late.Incomplete(), 1u);
    late.Finish();
    EXPECT_EQ(late.Incomplete(), 2u);

    FragmentReassembly many; // the oldest waiting datagram makes room
    for (std::uint32_t id = 0; id <= FragmentReassembly::kMaxPending; ++id) {
        key.identification = id;
        many.Add(key, 0, true, part(0, 8), 0);
    }
    EXPECT_EQ(many.Incomplete(), 1u);
}

} // namespace

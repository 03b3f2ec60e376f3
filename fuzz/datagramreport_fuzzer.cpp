// Fuzz target: any bytes as a received datagram, decoded and reported in
// both views.
//
// Checks, for every input:
// - the packet view gives exactly one line, "version,count,peer" read from
//   the first four bytes (zero where the datagram has none), and none for a
//   datagram over 8,192 bytes;
// - the flow view gives one line per record that a version 5 datagram with a
//   count below 100 holds in full, and none otherwise: never more than
//   `count`, never a line for bytes the datagram does not hold;
// - every line, time column included, has as many fields as its view's
//   header line, and source, destination and size match the record's bytes;
// - a flow whose uptimes need no wrap-around correction starts and ends at
//   arrival minus its age, to the second.
#include "fuzzcheck.h"
#include "netflow/messagedecoder.h"
#include "report/datagramreport.h"
#include "report/linebatch.h"
#include "report/reportview.h"

#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kPeer = "198.51.100.7";
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kRecordSize = 48;
constexpr std::int64_t kWrapThreshold = 0x10000000;
constexpr std::size_t kMaxReported = 8192;

std::uint32_t Be16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 8 | p[1];
}

std::uint32_t Be32(const std::uint8_t* p) {
    return Be16(p) << 16 | Be16(p + 2);
}

std::string Address(const std::uint8_t* p, const std::uint8_t* port) {
    return std::to_string(p[0]) + '.' + std::to_string(p[1]) + '.' + std::to_string(p[2]) + '.' +
           std::to_string(p[3]) + ':' + std::to_string(Be16(port));
}

// Lines of a batch, each ending in '\n'.
std::vector<std::string> Lines(const std::string& batch) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < batch.size()) {
        const std::size_t end = batch.find('\n', start);
        FUZZ_CHECK(end != std::string::npos);
        lines.emplace_back(batch, start, end - start);
        start = end + 1;
    }
    return lines;
}

// The instant in UTC as the default settings write it: "yyyy-MM-dd H:mm:ss",
// the time left out at midnight. Worked out with the calendar of <chrono>.
std::string UtcText(std::int64_t ms) {
    using namespace std::chrono;
    const sys_seconds instant = floor<seconds>(sys_time<milliseconds>(milliseconds(ms)));
    const sys_days day = floor<days>(instant);
    const year_month_day date(day);
    const hh_mm_ss clock(instant - day);
    char text[64];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()),
                               unsigned(date.month()), unsigned(date.day()));
    if (clock.to_duration().count() != 0)
        length += std::snprintf(text + length, sizeof text - length, " %d:%02d:%02d",
                                int(clock.hours().count()), int(clock.minutes().count()),
                                int(clock.seconds().count()));
    return std::string(text, static_cast<std::size_t>(length));
}

DateTimeSettings TwelveHourSettings() {
    DateTimeSettings settings;
    settings.shortDatePattern = QStringLiteral("dd.MM.yy");
    settings.twelveHour = true;
    settings.hourLeadingZero = true;
    settings.amPmFirst = true;
    return settings;
}

// What a listener keeps from one datagram to the next: the decoder, the
// report and the batch that puts the time column in front of its lines.
struct Reporter {
    Reporter(DateTimeSettings settings, const QTimeZone& zone)
        : batch([this] { return t0Ms; }, DateTimeText(std::move(settings), zone)) {}

    // Reports the datagram arriving at t0Ms and returns its lines, each with
    // as many fields as the view's header line.
    std::vector<std::string> Report(std::span<const std::uint8_t> datagram, ReportView view,
                                    std::int64_t arrivalMs) {
        t0Ms = arrivalMs;
        report.Report(decoder.Decode(datagram, {kPeer, 2055}, t0Ms), view, batch);
        const std::vector<std::string> lines = Lines(batch.Take());
        const std::size_t headerFields = Split(HeaderLine(view), ',').size();
        for (const std::string& line : lines)
            FUZZ_CHECK(Split(line, ',').size() == headerFields);
        return lines;
    }

    netflow::MessageDecoder decoder;
    const DatagramReport report;
    std::int64_t t0Ms = 0;
    LineBatch batch;
};

void CheckPacketView(const std::vector<std::string>& lines, std::span<const std::uint8_t> d) {
    std::uint8_t head[4] = {};
    std::copy_n(d.begin(), std::min<std::size_t>(d.size(), 4), head);
    if (d.size() > kMaxReported) {
        FUZZ_CHECK(lines.empty());
        return;
    }
    FUZZ_CHECK(lines.size() == 1);
    const std::vector<std::string_view> fields = Split(lines[0], ',');
    FUZZ_CHECK(fields[1] == std::to_string(Be16(head)));
    FUZZ_CHECK(fields[2] == std::to_string(Be16(head + 2)));
    FUZZ_CHECK(fields[3] == kPeer);
}

void CheckFlowView(const std::vector<std::string>& lines, std::span<const std::uint8_t> d,
                   std::int64_t t0Ms, bool utc) {
    std::size_t expected = 0;
    if (d.size() >= kHeaderSize && d.size() <= kMaxReported && Be16(&d[0]) == 5 &&
        Be16(&d[2]) < 100)
        expected = std::min<std::size_t>(Be16(&d[2]), (d.size() - kHeaderSize) / kRecordSize);
    FUZZ_CHECK(lines.size() == expected);

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::uint8_t* r = &d[kHeaderSize + i * kRecordSize];
        const std::vector<std::string_view> fields = Split(lines[i], ',');
        FUZZ_CHECK(!fields[1].empty() && !fields[2].empty());
        FUZZ_CHECK(fields[3] == Address(r, r + 32));
        FUZZ_CHECK(fields[4] == Address(r + 4, r + 34));
        FUZZ_CHECK(fields[5] == std::to_string(Be32(r + 20)));

        const std::int64_t uptime = Be32(&d[4]), first = Be32(r + 24), last = Be32(r + 28);
        const bool plain = first <= last && last <= uptime && uptime - first <= kWrapThreshold;
        if (utc && plain) {
            FUZZ_CHECK(fields[1] == UtcText(t0Ms - (uptime - first)));
            FUZZ_CHECK(fields[2] == UtcText(t0Ms - (uptime - last)));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Reporter utc(DateTimeSettings{}, QTimeZone::utc());
    // A zone with daylight saving changes and a 12-hour clock, for coverage.
    static Reporter zoned(TwelveHourSettings(), QTimeZone("Europe/Berlin"));
    const std::span<const std::uint8_t> datagram(data, size);

    // Arrival near the exporter's own clock, as with a real exporter.
    std::int64_t t0Ms = 1700000000123;
    if (size >= kHeaderSize)
        t0Ms = std::int64_t{Be32(data + 8)} * 1000 + Be32(data + 12) % 1000000000 / 1000000;

    CheckPacketView(utc.Report(datagram, ReportView::Packet, t0Ms), datagram);
    CheckPacketView(zoned.Report(datagram, ReportView::Packet, t0Ms), datagram);
    CheckFlowView(utc.Report(datagram, ReportView::Flow, t0Ms), datagram, t0Ms, true);
    CheckFlowView(zoned.Report(datagram, ReportView::Flow, t0Ms), datagram, t0Ms, false);
    return 0;
}

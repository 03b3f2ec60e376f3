#include "report/datagramreport.h"

#include "netflow/netflow.h"
#include "report/flowtimes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

namespace {

// The flow view ignores datagrams announcing this many records or more.
constexpr std::uint16_t kMaxFlowCount = 100;

void AppendNumber(std::string& out, std::uint32_t value) {
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Decimal digits of `value` at `out` (at most 10); returns their end.
char* WriteNumber(char* out, std::uint32_t value) {
    char digits[10];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const std::size_t length = static_cast<std::size_t>(digits + sizeof digits - first);
    std::memcpy(out, first, length);
    return out + length;
}

// ",src:port,dst:port,octets" of a flow line, at most 57 bytes with the
// byte WriteIPv4 may write past its text.
constexpr std::size_t kFlowTailRoom = 64;

char* WriteFlowTail(char* out, const NetFlowV5Record& record) {
    *out++ = ',';
    out = WriteIPv4(out, record.srcaddr);
    *out++ = ':';
    out = WriteNumber(out, record.srcport);
    *out++ = ',';
    out = WriteIPv4(out, record.dstaddr);
    *out++ = ':';
    out = WriteNumber(out, record.dstport);
    *out++ = ',';
    return WriteNumber(out, record.dOctets);
}

} // namespace

DatagramReport::DatagramReport(DateTimeText text) : text_(std::move(text)) {
    line_.reserve(128);
}

void DatagramReport::Report(std::span<const std::uint8_t> datagram, std::string_view peer,
                            ReportView view, std::int64_t t0Ms, LineSink& sink) {
    if (view == ReportView::Packet) {
        std::array<std::uint8_t, kNetFlowV5HeaderSize> raw{};
        std::copy_n(datagram.begin(), std::min(datagram.size(), raw.size()), raw.begin());
        const NetFlowV5Header header = netflow::DecodeHeader(raw.data());
        line_.clear();
        AppendNumber(line_, header.version);
        line_ += ',';
        AppendNumber(line_, header.count);
        line_ += ',';
        line_ += peer;
        sink.AddLogLine(line_);
        return;
    }

    try {
        ReportFlows(datagram, t0Ms, sink);
    } catch (...) {
        // A failure ends this datagram's report; the listener goes on.
    }
}

void DatagramReport::ReportFlows(std::span<const std::uint8_t> datagram, std::int64_t t0Ms,
                                 LineSink& sink) {
    if (datagram.size() < kNetFlowV5HeaderSize)
        return; // a zero-filled header has version 0
    const NetFlowV5Header header = netflow::DecodeHeader(datagram.data());
    if (header.version != 5 || header.count >= kMaxFlowCount)
        return;

    for (std::size_t i = 0; i < header.count; ++i) {
        const std::size_t offset = kNetFlowV5HeaderSize + i * kNetFlowV5RecordSize;
        // Stop at a record the datagram does not hold in full rather than
        // report a flow the exporter never sent.
        if (offset + kNetFlowV5RecordSize > datagram.size())
            break;
        const NetFlowV5Record record = netflow::DecodeRecord(datagram.data() + offset);
        const FlowAge age = FlowAgeFromUptimes(header.sys_uptime, record.first, record.last);

        line_.clear();
        text_.Append(line_, t0Ms - age.startMs);
        line_ += ',';
        text_.Append(line_, t0Ms - age.endMs);
        // The rest of the line is built on the stack and appended at once.
        char tail[kFlowTailRoom];
        line_.append(tail, WriteFlowTail(tail, record));
        sink.AddLogLine(line_);
    }
}

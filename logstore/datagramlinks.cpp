/*
 * Encodes runs of records and their datagrams into one byte string, and decodes them on look-up.
 * Append fills any gap before `firstRecord` with a datagram-0 run and hands each run to AddRun.
 * AddRun writes a varint head and, when the datagram does not follow the last one, a second
 * varint. Every kStride runs it first saves a checkpoint, so DatagramOf can binary-search the
 * checkpoints and replay heads from the nearest one.
 */
#include "logstore/datagramlinks.h"

#include <algorithm>

namespace {

// Seven bits a byte, low bits first, with the high bit set on every byte but the last: 300 becomes
// 0xAC 0x02.
void PutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

std::uint64_t GetVarint(const std::string& in, std::size_t& at) {
    std::uint64_t value = 0;
    // Stops at the string's end or after ten bytes, so a cut-off varint yields the bits read so
    // far.
    for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<std::uint8_t>(in[at++]);
        value |= std::uint64_t{byte & 0x7fu} << shift;
        if (byte < 0x80)
            break;
    }
    return value;
}

} // namespace

void DatagramLinks::AddRun(std::uint64_t datagram, std::size_t lines) {
    if (lines == 0)
        return;
    // Taken before the run is written, so `offset` points at this run's head and `before` is the
    // datagram a following run adds one to.
    if (runs_ % kStride == 0)
        checkpoints_.push_back({records_, last_, bytes_.size()});
    // Low bit: the datagram's number follows, as it is not the next one.
    const bool next = datagram == last_ + 1;
    // Five lines of the next datagram give head 10, a single byte.
    PutVarint(bytes_, (std::uint64_t{lines} << 1) | (next ? 0 : 1));
    if (!next)
        PutVarint(bytes_, datagram);
    last_ = datagram;
    records_ += lines;
    ++runs_;
}

void DatagramLinks::Append(std::size_t firstRecord, std::span<const DatagramRun> runs) {
    if (firstRecord > records_)
        AddRun(0, firstRecord - records_);
    for (const DatagramRun& run : runs)
        AddRun(run.datagram, run.lines);
}

std::uint64_t DatagramLinks::DatagramOf(std::size_t record) const {
    if (record >= records_ || checkpoints_.empty())
        return 0;
    auto after =
        std::upper_bound(checkpoints_.begin(), checkpoints_.end(), record,
                         [](std::size_t r, const Checkpoint& c) { return r < c.firstRecord; });
    // The first checkpoint has record 0, so any record below records_ has a checkpoint at or
    // before it.
    const Checkpoint& from = *(after - 1);
    std::size_t at = from.offset;
    std::size_t first = from.firstRecord;
    std::uint64_t datagram = from.before;
    while (at < bytes_.size()) {
        const std::uint64_t head = GetVarint(bytes_, at);
        datagram = (head & 1) ? GetVarint(bytes_, at) : datagram + 1;
        first += head >> 1;
        if (record < first)
            return datagram;
    }
    return 0;
}

std::size_t DatagramLinks::Bytes() const {
    return bytes_.capacity() + checkpoints_.capacity() * sizeof(Checkpoint);
}

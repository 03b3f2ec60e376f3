/*
 * Injects named protocol faults into simulated flow exports and re-encodes v5 datagrams as NetFlow
 * v9 or IPFIX. Fault names sit in an array in the enum's order, and FaultFits decides which faults
 * each protocol can carry. ApplyV5Faults edits a finished v5 datagram in place.
 * NfsimTemplatedEncoder::Encode builds a v9 or IPFIX datagram from one, keeping datagram and
 * record totals across calls for its sequence numbers and template timing. A big-endian Writer
 * fills the caller's buffer, leaving placeholders for lengths and counts that are patched once the
 * content is known.
 */
#include "nfsimexport.h"

#include "netflow/netflow.h"

#include <algorithm>
#include <cstring>
#include <vector>

using netflow::LoadBE16;
using netflow::LoadBE32;

namespace {

// Entries follow the enum's order: lookups cast an index to a fault and back, so a new fault needs
// its name at the matching position.
constexpr std::string_view kNames[kNfsimExportFaults] = {
    "v5-count-range", "length-mismatch",  "v9-count-flowsets",    "sequence-unit",
    "set-length",     "record-overrun",   "template-id-reserved", "scope-count",
    "field-length",   "end-before-start", "sflow-sample-count"};

// Writes big-endian values into the caller's buffer without bounds checks, so the buffer must hold
// the whole datagram.
class Writer {
public:
    explicit Writer(std::uint8_t* out) : out_(out) {}
    void U8(std::uint64_t v) { out_[at_++] = static_cast<std::uint8_t>(v); }
    void U16(std::uint64_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U32(std::uint64_t v) {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void U64(std::uint64_t v) {
        U32(v >> 32);
        U32(v & 0xFFFFFFFF);
    }
    void Bytes(const std::uint8_t* p, std::size_t n) {
        std::memcpy(out_ + at_, p, n);
        at_ += n;
    }
    // Put16At and Put32At overwrite earlier bytes without moving the write position, for fields
    // patched after their content is written.
    void Put16At(std::size_t at, std::uint64_t v) {
        out_[at] = static_cast<std::uint8_t>(v >> 8);
        out_[at + 1] = static_cast<std::uint8_t>(v);
    }
    void Put32At(std::size_t at, std::uint64_t v) {
        Put16At(at, v >> 16);
        Put16At(at + 2, v & 0xFFFF);
    }
    std::size_t At() const { return at_; }

private:
    std::uint8_t* out_;
    std::size_t at_ = 0;
};

// A template field: an information element ID and its length in bytes.
struct FieldLayout {
    std::uint16_t id;
    std::uint16_t length;
};

// Writes a template set (v9 ID 0, IPFIX 2) of one template; returns nothing.
void TemplateSet(Writer& w, bool ipfix, std::uint16_t templateId,
                 const std::vector<FieldLayout>& fields) {
    w.U16(ipfix ? 2 : 0);
    // The length covers the 4-byte set header, the 4-byte template header and 4 bytes per field: 9
    // fields make 44.
    w.U16(4 + 4 + 4 * fields.size());
    w.U16(templateId);
    w.U16(fields.size());
    for (const FieldLayout& f : fields) {
        w.U16(f.id);
        w.U16(f.length);
    }
}

} // namespace

// A linear search; an unknown name gives nullopt.
std::optional<NfsimExportFault> NfsimExportFaultNamed(std::string_view name) {
    for (int i = 0; i < kNfsimExportFaults; ++i)
        if (kNames[i] == name)
            return static_cast<NfsimExportFault>(i);
    return std::nullopt;
}

std::string_view NfsimExportFaultName(NfsimExportFault fault) {
    return kNames[static_cast<int>(fault)];
}

std::string NfsimExportFaultNames() {
    std::string names;
    for (std::string_view name : kNames) {
        if (!names.empty())
            names += ", ";
        names += name;
    }
    return names;
}

bool FaultFits(NfsimExportFault fault, NfsimProtocol protocol) {
    // sFlow carries only the sequence-unit and sample-count faults; the switch handles the other
    // protocols.
    if (protocol == NfsimProtocol::Sflow)
        return fault == NfsimExportFault::SequenceUnit ||
               fault == NfsimExportFault::SflowSampleCount;
    switch (fault) {
    case NfsimExportFault::SflowSampleCount:
        return false;
    case NfsimExportFault::V5CountRange:
        return protocol == NfsimProtocol::V5;
    case NfsimExportFault::LengthMismatch:
        return protocol != NfsimProtocol::V9;
    case NfsimExportFault::V9CountFlowSets:
        return protocol == NfsimProtocol::V9;
    case NfsimExportFault::ScopeCount:
        return protocol == NfsimProtocol::Ipfix;
    case NfsimExportFault::SequenceUnit:
    case NfsimExportFault::EndBeforeStart:
        return true;
    case NfsimExportFault::SetLength:
    case NfsimExportFault::RecordOverrun:
    case NfsimExportFault::TemplateIdReserved:
    case NfsimExportFault::FieldLength:
        return protocol != NfsimProtocol::V5;
    }
    return false;
}

std::size_t ApplyV5Faults(std::uint8_t* bytes, std::size_t length, NfsimFaultSet faults,
                          std::int64_t datagram) {
    Writer w(bytes);
    // The count is read before any fault changes it, so the length fault uses the real record
    // count.
    const std::uint16_t count = LoadBE16(bytes + 2);
    if (Has(faults, NfsimExportFault::EndBeforeStart) && count > 0) {
        // The first and last uptimes sit at offsets 24 and 28 of the first record. Writing last +
        // 1 as the start puts it after the end: 1000 and 1500 become 1501 and 1000.
        const std::uint32_t first = LoadBE32(bytes + 24 + 24);
        const std::uint32_t last = LoadBE32(bytes + 24 + 28);
        w.Put32At(24 + 24, last + 1);
        w.Put32At(24 + 28, first);
    }
    if (Has(faults, NfsimExportFault::SequenceUnit))
        w.Put32At(16, static_cast<std::uint64_t>(datagram));
    if (Has(faults, NfsimExportFault::V5CountRange))
        w.Put16At(2, 0);
    // Dropping the last record's 48 bytes leaves the header counting one record more than is sent;
    // at least two records are needed so one remains.
    if (Has(faults, NfsimExportFault::LengthMismatch) && count > 1)
        length -= 48;
    return length;
}

std::size_t NfsimTemplatedEncoder::Encode(const std::uint8_t* v5, std::size_t length,
                                          std::uint8_t* out) {
    const bool ipfix = protocol_ == NfsimProtocol::Ipfix;
    const NetFlowV5Header h = netflow::DecodeHeader(v5);
    // Only whole records within length are read, even if the header claims more.
    const int records = static_cast<int>(std::min<std::size_t>(h.count, (length - 24) / 48));
    // Export time in ms: 1'700'000'000 s and 123'456'789 ns give 1'700'000'000'123.
    const std::int64_t exportMs = std::int64_t{h.unix_secs} * 1000 + h.unix_nsecs / 1'000'000;
    const std::uint16_t timeStart = ipfix ? 152 : 22;
    const std::uint16_t timeEnd = ipfix ? 153 : 21;
    const std::uint16_t timeLength = ipfix ? 8 : 4;
    // Field order must match the record bytes written below: addresses, ports, protocol, octets,
    // packets, start and end.
    const std::vector<FieldLayout> fields = {{8, 4},
                                             {12, 4},
                                             {7, 2},
                                             {11, 2},
                                             {4, 1},
                                             {1, 4},
                                             {2, 4},
                                             {timeStart, timeLength},
                                             {timeEnd, timeLength}};

    Writer w(out);
    w.U16(ipfix ? 10 : 9);
    w.U16(0); // v9 count, IPFIX length: filled in below
    if (!ipfix)
        w.U32(h.sys_uptime);
    w.U32(h.unix_secs);
    const bool sequenceUnit = Has(faults_, NfsimExportFault::SequenceUnit);
    // IPFIX sequences count data records and v9 sequences count datagrams; the sequence-unit fault
    // swaps the two. Both totals exclude this datagram, so the first one carries 0.
    if (ipfix)
        w.U32(sequenceUnit ? datagrams_ : records_);
    else
        w.U32(sequenceUnit ? records_ : datagrams_);
    w.U32(h.engine_id);

    int sets = 0;
    int templateRecords = 0;
    // Templates go in the first datagram and in every kTemplateEvery-th one after it.
    if (datagrams_ % kTemplateEvery == 0) {
        TemplateSet(w, ipfix, 256, fields);
        ++sets;
        ++templateRecords;
        if (Has(faults_, NfsimExportFault::TemplateIdReserved)) {
            // ID 200 is below 256, the lowest ID a template may use.
            TemplateSet(w, ipfix, 200, {{8, 4}});
            ++sets;
            ++templateRecords;
        }
        if (Has(faults_, NfsimExportFault::FieldLength)) {
            // Gives the source address a 2-byte length.
            TemplateSet(w, ipfix, 300, {{8, 2}, {12, 4}});
            ++sets;
            ++templateRecords;
        }
        if (ipfix && Has(faults_, NfsimExportFault::ScopeCount)) {
            // An options template set (ID 3) of 14 bytes: the set header, the template ID, a field
            // count of 1 and a scope count of 0, then one field.
            w.U16(3);
            w.U16(4 + 6 + 4);
            w.U16(301);
            w.U16(1);
            w.U16(0); // no scope
            w.U16(41);
            w.U16(8);
            ++sets;
            ++templateRecords;
        }
    }

    const std::size_t dataAt = w.At();
    w.U16(256);
    w.U16(0);
    for (int r = 0; r < records; ++r) {
        const std::uint8_t* p = v5 + 24 + 48 * r;
        std::uint32_t first = LoadBE32(p + 24);
        std::uint32_t last = LoadBE32(p + 28);
        if (r == 0 && Has(faults_, NfsimExportFault::EndBeforeStart)) {
            const std::uint32_t end = first;
            first = last + 1;
            last = end;
        }
        w.Bytes(p, 8);      // source and destination address
        w.Bytes(p + 32, 4); // ports
        w.Bytes(p + 38, 1); // protocol
        w.Bytes(p + 20, 4); // octets
        w.Bytes(p + 16, 4); // packets
        if (ipfix) {
            // The exporter's instants: back from the export by the uptime's distance.
            w.U64(static_cast<std::uint64_t>(exportMs -
                                             static_cast<std::int32_t>(h.sys_uptime - first)));
            w.U64(static_cast<std::uint64_t>(exportMs -
                                             static_cast<std::int32_t>(h.sys_uptime - last)));
        } else {
            w.U32(first);
            w.U32(last);
        }
    }
    // Five bytes that make no whole record, counted into the set's length.
    if (Has(faults_, NfsimExportFault::RecordOverrun))
        for (int i = 0; i < 5; ++i)
            w.U8(0xEE);
    std::size_t dataLength = w.At() - dataAt;
    // The set then claims 8 bytes more than it holds.
    if (Has(faults_, NfsimExportFault::SetLength))
        dataLength += 8;
    w.Put16At(dataAt + 2, dataLength);
    ++sets;

    std::size_t size = w.At();
    if (ipfix) {
        w.Put16At(2, size);
        // Four bytes past the header's length make the datagram longer than it says.
        if (Has(faults_, NfsimExportFault::LengthMismatch)) {
            for (int i = 0; i < 4; ++i)
                w.U8(0);
            size = w.At();
        }
    } else {
        // v9's count is its records, data plus template; the fault counts sets instead. 3 data
        // records and one template give 4, or 2 with the fault.
        const int count =
            Has(faults_, NfsimExportFault::V9CountFlowSets) ? sets : records + templateRecords;
        w.Put16At(2, static_cast<std::uint64_t>(count));
    }
    ++datagrams_;
    records_ += static_cast<std::uint32_t>(records);
    return size;
}

// What nfsim sends beyond plain NetFlow v5: the same flows as NetFlow v9 or
// IPFIX (one template, sent at first and again every kTemplateEvery
// datagrams), and faults that exporters ship, made on purpose in every
// datagram so that a collector's checks can be seen to react.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class NfsimProtocol { V5, V9, Ipfix, Sflow };

// The faults, named as the collector's finding codes they should cause.
enum class NfsimExportFault : std::uint8_t {
    V5CountRange,       // v5: count 0
    LengthMismatch,     // v5: one record fewer than the count; IPFIX: bytes after the message
    V9CountFlowSets,    // v9: the header count holds the number of FlowSets
    SequenceUnit,       // v5 counts datagrams, v9 records, IPFIX messages, sFlow samples
    SetLength,          // v9/IPFIX: the data set claims 8 bytes past the end
    RecordOverrun,      // v9/IPFIX: 5 non-zero bytes after the last record
    TemplateIdReserved, // v9/IPFIX: a template with ID 200 as well
    ScopeCount,         // IPFIX: an options template with scope count 0 as well
    FieldLength,        // v9/IPFIX: a template with a 2-byte IPv4 address as well
    EndBeforeStart,     // the first record ends before it starts
    SflowSampleCount,   // sFlow: the datagram counts one sample more than it holds
};
inline constexpr int kNfsimExportFaults = 11;

// The fault named `name` ("v9-count-flowsets", "sequence-unit", ...).
std::optional<NfsimExportFault> NfsimExportFaultNamed(std::string_view name);
std::string_view NfsimExportFaultName(NfsimExportFault fault);
// Every fault name, comma-separated, for --help.
std::string NfsimExportFaultNames();
// Whether the fault can be made in `protocol`.
bool FaultFits(NfsimExportFault fault, NfsimProtocol protocol);

using NfsimFaultSet = std::uint32_t; // bit (1 << fault)

inline bool Has(NfsimFaultSet faults, NfsimExportFault fault) {
    return (faults >> static_cast<int>(fault)) & 1;
}

// Applies the v5 faults to the datagram in `bytes` of `length` bytes, made as
// number `datagram` since the last restart; returns its new length.
std::size_t ApplyV5Faults(std::uint8_t* bytes, std::size_t length, NfsimFaultSet faults,
                          std::int64_t datagram);

// Turns nfsim's v5 datagrams into v9 or IPFIX messages of the same flows.
class NfsimTemplatedEncoder {
public:
    static constexpr int kTemplateEvery = 20;
    static constexpr std::size_t kMaxBytes = 2048;

    NfsimTemplatedEncoder(NfsimProtocol protocol, NfsimFaultSet faults)
        : protocol_(protocol), faults_(faults) {}

    // Encodes the v5 datagram `v5` (`length` bytes) into `out`, which holds
    // kMaxBytes; returns the message's size.
    std::size_t Encode(const std::uint8_t* v5, std::size_t length, std::uint8_t* out);
    // The exporter restarted: its sequence starts again.
    void Restart() {
        datagrams_ = 0;
        records_ = 0;
    }

private:
    NfsimProtocol protocol_;
    NfsimFaultSet faults_;
    std::uint32_t datagrams_ = 0;
    std::uint32_t records_ = 0;
};

// One received datagram, decoded once: the header of a NetFlow v5, v9 or
// IPFIX message, its sets, the template events it caused, its data records
// (as views of the datagram's bytes) and the faults found on the way. Every
// consumer on the listener thread reads this one message.
//
// Lifetime and threads: a DecodedMessage belongs to the MessageDecoder that
// filled it and is refilled by the next Decode, on the listener thread. Its
// spans (datagram, set bodies, record and field views) point into the
// datagram's bytes and are valid only until the consumer's call returns. The
// templates (std::shared_ptr<const FlowTemplate>) are immutable and shared:
// a consumer may keep one, or hand it to another thread, for as long as it
// likes; a later redefinition makes a new template and never changes it.
#pragma once

#include "netflow/flowtemplate.h"
#include "netflow/optionsrecord.h"
#include "netflow/samplingoptions.h"
#include "netflow/sflowdatagram.h"
#include "netflow/streamidentity.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace netflow {

inline constexpr std::size_t kV5HeaderBytes = 24;
inline constexpr std::size_t kV5RecordBytes = 48;
inline constexpr std::uint16_t kV5MaxRecords = 30;
inline constexpr std::size_t kV9HeaderBytes = 20;
inline constexpr std::size_t kIpfixHeaderBytes = 16;
inline constexpr std::size_t kSetHeaderBytes = 4;
// A message is at most this long: IPFIX says so in its 16-bit length, and no
// UDP datagram is longer.
inline constexpr std::size_t kMaxMessageBytes = 65535;

// The exporter a datagram came from: one export process, so address and port.
struct ExporterId {
    std::string_view address; // as text, for what is shown; valid as long as the message
    std::uint16_t port = 0;
    IpAddress addressBytes; // what streams are keyed on

    ExporterId() = default;
    ExporterId(std::string_view text, std::uint16_t port, const IpAddress& bytes)
        : address(text), port(port), addressBytes(bytes) {}
    // Reads the bytes from the text: for tools and tests.
    ExporterId(std::string_view text, std::uint16_t port)
        : ExporterId(text, port, IpAddress::FromText(text)) {}
};

using SharedTemplate = std::shared_ptr<const FlowTemplate>;

struct MessageHeader {
    // 0 when the datagram holds fewer than the two version bytes. Versions
    // other than 5, 9 and 10 are only named: nothing else is read.
    std::uint16_t version = 0;
    // The version's whole header is there (IPFIX: and its length is not below
    // the header's): only then can the fields below be trusted. They are read
    // whenever the header's bytes are there.
    bool whole = false;
    std::size_t headerBytes = 0;         // 24, 20 or 16 for v5, v9, IPFIX; else 0
    std::uint16_t count = 0;             // v5 records, v9 records of all kinds
    std::uint32_t sequence = 0;          // v5 flow_sequence, v9 sequence, IPFIX sequenceNumber
    std::uint32_t sysUptimeMs = 0;       // v5 and v9: the exporter's uptime at export
    std::uint32_t exportSeconds = 0;     // UNIX seconds (v5 unix_secs)
    std::uint32_t exportNanoseconds = 0; // v5 unix_nsecs
    // v9 source ID, IPFIX observation domain ID, v5 engine type << 8 | engine ID.
    std::uint32_t domain = 0;
    // `domain` could be read: the header's bytes are there, even when the
    // header is not whole because of its IPFIX length.
    bool hasDomain = false;
    std::uint8_t engineType = 0;        // v5
    std::uint8_t engineId = 0;          // v5
    std::uint16_t samplingInterval = 0; // v5: mode in the top two bits, interval below
    std::uint16_t messageLength = 0;    // IPFIX: the length the header states
    // An sFlow v5 datagram read as such (version stays 0): `sequence`,
    // `sysUptimeMs`, `count` (samples, at most 65535) and `domain` (the
    // sub-agent ID) are the sFlow header's; see DecodedMessage::sflow.
    bool sflow = false;

    bool HasUptime() const { return whole && (version == 5 || version == 9 || sflow); }
    // The header states the exporter's clock (not sFlow's).
    bool HasExportTime() const { return whole && !sflow; }
    // The exporter's clock at export as ms since the epoch.
    std::int64_t ExportMs() const {
        return std::int64_t{exportSeconds} * 1000 +
               (version == 5 ? exportNanoseconds / 1'000'000 : 0);
    }
};

// Set kinds by set ID (RFC 3954 §5.2-5.3, RFC 7011 §3.3.2).
enum class SetKind : std::uint8_t { Template, OptionsTemplate, Data, Reserved };

constexpr SetKind KindOfSet(std::uint16_t version, std::uint16_t setId) {
    if (setId >= 256)
        return SetKind::Data;
    if (setId == (version == 9 ? 0 : 2))
        return SetKind::Template;
    if (setId == (version == 9 ? 1 : 3))
        return SetKind::OptionsTemplate;
    return SetKind::Reserved;
}

// One field of a data record.
struct FieldView {
    std::uint16_t elementId = 0;         // without the IPFIX enterprise bit
    std::uint32_t enterprise = 0;        // 0 for IANA elements and every v9 field
    bool v9Scope = false;                // a v9 options scope type, not an element ID
    std::span<const std::uint8_t> bytes; // the value (after any variable-length prefix)
};

// One data or options data record of a set: its bytes and its template.
class RecordView {
public:
    RecordView(const FlowTemplate& layout, std::span<const std::uint8_t> bytes)
        : layout_(&layout), bytes_(bytes) {}
    const FlowTemplate& Template() const { return *layout_; }
    std::span<const std::uint8_t> Bytes() const { return bytes_; }
    // Calls onField(const FieldView&) for each field in template order.
    template <typename OnField> void ForEachField(OnField&& onField) const {
        ForEachFieldValue(*layout_, bytes_, [&](const TemplateField& f, const FieldValue& v) {
            onField(FieldView{f.id, f.enterprise, f.v9Scope, {v.data, v.size}});
        });
    }
    // The first value of each element the flow view reads (see ReadRecord).
    void ReadKnown(RecordValues& out) const { ReadRecord(*layout_, bytes_, out); }

private:
    const FlowTemplate* layout_;
    std::span<const std::uint8_t> bytes_;
};

// The whole records of a data set, walked front to back:
//   for (RecordView r : set.Records()) ...
class RecordRange {
public:
    class Iterator {
    public:
        Iterator(const FlowTemplate* layout, std::span<const std::uint8_t> rest, std::uint32_t left)
            : layout_(layout), rest_(rest), left_(left) {
            Measure();
        }
        RecordView operator*() const { return RecordView(*layout_, rest_.first(length_)); }
        Iterator& operator++() {
            rest_ = rest_.subspan(length_);
            --left_;
            Measure();
            return *this;
        }
        bool operator==(const Iterator& other) const { return left_ == other.left_; }

    private:
        void Measure() {
            length_ = left_ == 0                     ? 0
                      : layout_->HasVariableLength() ? RecordLength(*layout_, rest_)
                                                     : layout_->MinRecordLength();
        }
        const FlowTemplate* layout_;
        std::span<const std::uint8_t> rest_;
        std::uint32_t left_;
        std::size_t length_ = 0;
    };

    RecordRange(const FlowTemplate* layout, std::span<const std::uint8_t> body, std::uint32_t count)
        : layout_(layout), body_(body), count_(layout ? count : 0) {}
    Iterator begin() const { return Iterator(layout_, body_, count_); }
    Iterator end() const { return Iterator(layout_, {}, 0); }

private:
    const FlowTemplate* layout_;
    std::span<const std::uint8_t> body_;
    std::uint32_t count_;
};

// One set (v9: flowset) of a v9 or IPFIX message, in message order.
struct DecodedSet {
    std::uint16_t id = 0;
    SetKind kind = SetKind::Reserved;
    std::uint32_t offset = 0;         // of the set header in the datagram
    std::uint16_t declaredLength = 0; // as the set header states, header included
    // The set's body after its header, cut to the message: shorter than the
    // declared length says when the set was cut (see Fault::Kind::BadSetLength).
    std::span<const std::uint8_t> body;
    // Template sets: template records read (withdrawals included, padding not);
    // data sets with a known template: whole records. 0 for other sets.
    std::uint32_t records = 0;
    // Bytes after the last whole record (padding, or a cut record), and
    // whether they are all zero. For a data set of an unknown template: the
    // whole body.
    std::uint16_t trailingBytes = 0;
    bool trailingZero = true;
    // Data sets: the template in force when the set was read; null when the
    // exporter had not defined it (Fault::Kind::UnknownTemplate).
    SharedTemplate layout;
    // Data sets: the domain's systemInitTimeMilliseconds in force when the
    // set was read (options records before it, in this message or earlier).
    std::optional<std::int64_t> systemInitMs;

    RecordRange Records() const { return RecordRange(layout.get(), body, records); }
};

enum class TemplateEventKind : std::uint8_t {
    Defined,   // a template ID new to the domain
    Refreshed, // sent again with the same fields
    Redefined, // sent again with other fields: replaces the old
    Withdrawn, // IPFIX withdrawal (RFC 7011 §8.1)
    Refused,   // not kept; see `refusal`
};

enum class RefusalReason : std::uint8_t {
    None,
    IdBelow256,  // template IDs 0-255 are reserved
    ZeroLength,  // a record length of 0 (no fields, or every field 0 bytes)
    TooLong,     // a record longer than a message of the version can carry
    ExporterCap, // the exporter (address and port) has its most templates
    TotalCap,    // the store has its most templates
    FieldCap,    // the store has its most field specifiers
    StreamCap,   // the stream got no number: kMaxStreams streams came before it
};

struct TemplateEvent {
    TemplateEventKind kind = TemplateEventKind::Defined;
    RefusalReason refusal = RefusalReason::None;
    std::uint16_t templateId = 0; // withdrawals of all: the set's ID (2 or 3)
    bool options = false;         // an options template (set 1 in v9, 3 in IPFIX)
    std::uint32_t offset = 0;     // of the template record in the datagram
    std::uint16_t setIndex = 0;   // the set in DecodedMessage::sets
    // Withdrawn: how many templates went (0: the ID was not defined), and
    // where their IDs start in DecodedMessage::withdrawnIds.
    std::uint16_t withdrawn = 0;
    std::uint32_t withdrawnFrom = 0;
    // Options templates: the scope fields the record states (IPFIX its scope
    // field count, v9 its scope length / 4), whatever the fields that follow.
    std::uint16_t scopeCount = 0;
    // Defined, Refreshed, Redefined: the template now in force; Refused: the
    // definition that was refused (null when it could not be read whole).
    SharedTemplate definition;
};

struct Fault {
    enum class Kind : std::uint8_t {
        ShorterThanHeader, // fewer bytes than the version's header, or an IPFIX length below it
        MessageCut,        // IPFIX length past the datagram's end; v5 fewer records than its count
        CountAbove30,      // v5 count above the 30 records a datagram can hold
        BadSetLength,      // set length below 4 or past the message's end
        UnknownTemplate,   // data set of a template the domain has not defined
        TemplateCut,       // a template record runs past its set's end
        RecordCut,         // a variable-length data record runs past its set's end
        // sFlow v5
        SflowSampleCut,     // a sample runs past the datagram, or is shorter than its fields
        SflowRecordCut,     // a record runs past its sample, or is shorter than its format
        SflowCountMismatch, // a sample or record count that disagrees with what is held
    };
    Kind kind = Kind::ShorterThanHeader;
    std::uint32_t offset = 0;     // in the datagram: where the fault lies
    std::uint16_t setId = 0;      // 0 for header faults
    std::uint16_t templateId = 0; // 0 when no template is concerned
};

// What the exporter's options records said about a domain, as values.
struct DomainOptions {
    std::optional<std::int64_t> systemInitMs; // systemInitTimeMilliseconds (160)
    std::optional<SamplingOptions> sampling;  // latest options record with sampling elements
};

struct DecodedMessage {
    std::span<const std::uint8_t> datagram; // every byte received
    ExporterId exporter;
    std::int64_t arrivalMs = 0; // local arrival, ms since the epoch
    // The same in ns: a capture's own time, or arrivalMs × 10^6.
    std::int64_t arrivalNs = 0;
    // Every decode's own number, across decoders: tells a consumer whether
    // it has seen this message already.
    std::uint64_t serial = 0;
    // The datagram's number since listening started (1 the first): the one
    // the log's lines, the findings' examples and the kept datagrams name it
    // by. The listener gives it; see MessageDecoder::Decode.
    std::uint64_t number = 0;
    // The stream's number (see netflow/streamidentity.h); kNoStream when the
    // header is too short to name its stream, or when kMaxStreams streams
    // were numbered before it (`streamOverflow`). Every consumer keys its
    // per-stream state on it. `streamKey` holds the sender even then.
    StreamId stream = kNoStream;
    bool streamOverflow = false;
    StreamKey streamKey;

    MessageHeader header;
    // The message's bytes: IPFIX up to its stated length or the datagram's
    // end if earlier; otherwise the whole datagram.
    std::span<const std::uint8_t> message;

    // v5: the whole records the datagram holds, at most `header.count`
    // (also when the count is above 30: what to trust is the reader's choice).
    std::span<const std::uint8_t> v5Records;
    std::uint16_t v5RecordCount = 0;

    // sFlow v5, when the decoder reads it (`sflow.present`); the header's
    // version then stays 0, as the first two bytes say.
    SflowDatagram sflow;

    // v9 and IPFIX.
    std::vector<DecodedSet> sets;
    std::vector<TemplateEvent> templateEvents;
    // The template IDs the withdrawals took, as the store took them: a
    // withdrawal of all names each (see WithdrawnBy).
    std::vector<std::uint16_t> withdrawnIds;
    std::uint32_t templateRecords = 0; // template records defining an ID of 256 or above
    std::uint32_t dataRecords = 0;     // whole records of data sets with a known template
    // The sampling of the last options record in this message that states
    // any; the domain's state after the message is in `domainOptions`.
    std::optional<SamplingOptions> sampling;
    DomainOptions domainOptions;
    // Every whole options data record of the message, in message order, read
    // once by the decoder: consumers take their values from here.
    std::vector<OptionsReading> optionsRecords;

    std::vector<Fault> faults; // in the order found

    // The template IDs withdrawal `event` took.
    std::span<const std::uint16_t> WithdrawnBy(const TemplateEvent& event) const {
        return std::span(withdrawnIds).subspan(event.withdrawnFrom, event.withdrawn);
    }

    bool HasFault(Fault::Kind kind) const {
        for (const Fault& f : faults)
            if (f.kind == kind)
                return true;
        return false;
    }
};

} // namespace netflow

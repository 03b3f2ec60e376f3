// Turns datagrams into decoded messages (netflow/decodedmessage.h), keeping
// the v9 and IPFIX templates and options state of every exporter between
// them. One decoder per listener; it is not thread-safe.
#pragma once

#include "netflow/decodedmessage.h"
#include "netflow/templatestore.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace netflow {

// What decoding the next datagram depends on: the streams numbered and the
// templates and options state of each. Immutable; any thread may hold it.
struct DecoderState {
    std::shared_ptr<const StreamIdentities> streams;
    std::shared_ptr<const TemplateStore::Saved> templates;
    bool sflow = false;
};

class MessageDecoder {
public:
    explicit MessageDecoder(TemplateLimits limits = {});

    // Decodes one datagram from `exporter` that arrived at `arrivalMs` (ms
    // since the epoch). The returned message is this decoder's own, refilled
    // by the next call; its views point into `datagram`, which must outlive
    // its use. Reads no byte outside `datagram` whatever it holds; never
    // throws for any content (only std::bad_alloc).
    // `arrivalNs`: the arrival in ns when known finer (a capture's time).
    // `number`: the datagram's number as its handler counts them (the
    // listener's, a capture's order); 0 numbers it one past the previous
    // decode's, so a decoder used alone numbers 1, 2, 3...
    const DecodedMessage& Decode(std::span<const std::uint8_t> datagram, ExporterId exporter,
                                 std::int64_t arrivalMs,
                                 std::optional<std::int64_t> arrivalNs = std::nullopt,
                                 std::uint64_t number = 0);

    // Reads sFlow v5 datagrams (see netflow/sflowdecoder.h) from the next
    // Decode on; off, they are named as version 0 like any other.
    void SetSflow(bool on) { sflow_ = on; }

    const TemplateStore& Templates() const { return store_; }
    const StreamIdentities& Streams() const { return streams_; }
    // Forgets every stream, template and options state, as at a new start.
    void Reset() {
        store_.Clear();
        streams_.Clear();
        saved_.reset();
        message_.number = 0;
    }

    // The state now, to decode from later with another decoder (Restore).
    // Shares with the last state saved what did not change since: nothing
    // is copied when nothing changed.
    std::shared_ptr<const DecoderState> SaveState() const;
    // Decodes from now on as the decoder that saved `state` would have.
    void Restore(const DecoderState& state);

private:
    void DecodeV5();
    void DecodeSflowDatagram();
    void DecodeSets();
    void ReadTemplateSet(DecodedSet& set, std::uint16_t setIndex, bool options);
    void ReadDataSet(DecodedSet& set, TemplateStore::Domain* domain);
    void AddFault(Fault::Kind kind, std::size_t offset, std::uint16_t setId,
                  std::uint16_t templateId = 0);

    void Identify();

    StreamIdentities streams_;
    TemplateStore store_;
    DecodedMessage message_;
    std::vector<TemplateField> fields_; // reused for each template record read
    bool sflow_ = false;
    mutable std::shared_ptr<const DecoderState> saved_; // the last SaveState
};

} // namespace netflow

/*
 * Splits a v9 or IPFIX datagram into its header fields and the span of its sets. NextSet then
 * hands out the sets one at a time, shrinking the caller's span as it goes. Every span points into
 * the datagram, which must outlive them.
 */
#include "netflow/exportmessage.h"

#include "netflow/netflow.h"

namespace netflow {

std::optional<ExportMessage> DecodeExportMessage(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < 2)
        return std::nullopt;
    ExportMessage message;
    message.version = LoadBE16(datagram.data());
    const std::uint8_t* p = datagram.data();
    if (message.version == 9) {
        if (datagram.size() < kV9HeaderSize)
            return std::nullopt;
        // v9 carries no message length, so its sets run to the datagram's end.
        message.sysUptimeMs = LoadBE32(p + 4);
        message.exportSeconds = LoadBE32(p + 8);
        message.domain = LoadBE32(p + 16);
        message.sets = datagram.subspan(kV9HeaderSize);
        return message;
    }
    if (message.version == 10) {
        if (datagram.size() < kIpfixHeaderSize)
            return std::nullopt;
        const std::size_t length = LoadBE16(p + 2);
        if (length < kIpfixHeaderSize)
            return std::nullopt;
        message.exportSeconds = LoadBE32(p + 4);
        message.domain = LoadBE32(p + 12);
        // Bytes after the message's length are not part of it; a length past
        // the datagram's end leaves the sets to be cut where the bytes end.
        const std::size_t end = length < datagram.size() ? length : datagram.size();
        message.sets = datagram.subspan(kIpfixHeaderSize, end - kIpfixHeaderSize);
        return message;
    }
    return std::nullopt;
}

std::optional<ExportSet> NextSet(std::span<const std::uint8_t>& sets) {
    if (sets.size() < kSetHeaderSize) {
        sets = {};
        return std::nullopt;
    }
    ExportSet set;
    set.id = LoadBE16(sets.data());
    const std::size_t length = LoadBE16(sets.data() + 2);
    if (length < kSetHeaderSize) {
        sets = {};
        return std::nullopt;
    }
    // The bytes that are present are still handed out as the body, flagged as cut.
    if (length > sets.size()) {
        set.body = sets.subspan(kSetHeaderSize);
        set.cut = true;
        sets = {};
        return set;
    }
    set.body = sets.subspan(kSetHeaderSize, length - kSetHeaderSize);
    // Advances past the whole set, header included.
    sets = sets.subspan(length);
    return set;
}

} // namespace netflow

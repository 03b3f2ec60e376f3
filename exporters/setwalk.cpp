#include "exporters/setwalk.h"

#include "exporters/exportheader.h"
#include "netflow/netflow.h"

using netflow::LoadBE16;

namespace {

constexpr std::size_t kSetHeaderBytes = 4;
constexpr std::uint16_t kVariableLength = 65535;
// A sender that keeps defining new templates must not take unbounded memory.
constexpr std::size_t kMaxTemplatesPerStream = 4096;

// Calls onSet(setId, body) for each set after `headerBytes`; returns false
// when a set length is below the set header or runs past the end.
template <typename OnSet>
bool ForEachSet(std::span<const std::uint8_t> bytes, std::size_t headerBytes, OnSet onSet) {
    std::size_t at = headerBytes;
    while (bytes.size() - at >= kSetHeaderBytes) {
        const std::uint16_t id = LoadBE16(bytes.data() + at);
        const std::uint16_t length = LoadBE16(bytes.data() + at + 2);
        if (length < kSetHeaderBytes || length > bytes.size() - at)
            return false;
        onSet(id, bytes.subspan(at + kSetHeaderBytes, length - kSetHeaderBytes));
        at += length;
    }
    // Up to three bytes of padding may follow the last set.
    return true;
}

} // namespace

void IpfixTemplates::Learn(std::uint16_t setId, std::span<const std::uint8_t> body) {
    const std::size_t fixedHeader = setId == 3 ? 6 : 4;
    std::size_t at = 0;
    while (body.size() - at >= 4) {
        const std::uint16_t templateId = LoadBE16(body.data() + at);
        const std::uint16_t fieldCount = LoadBE16(body.data() + at + 2);
        if (fieldCount == 0) { // withdrawal
            layouts_.erase(templateId);
            at += 4;
            continue;
        }
        if (body.size() - at < fixedHeader)
            return;
        at += fixedHeader;
        Layout layout;
        layout.fixedRuns.push_back(0);
        for (std::uint16_t f = 0; f < fieldCount; ++f) {
            if (body.size() - at < 4)
                return; // a cut template teaches nothing
            const std::uint16_t element = LoadBE16(body.data() + at);
            const std::uint16_t length = LoadBE16(body.data() + at + 2);
            at += (element & 0x8000) ? 8 : 4; // enterprise number follows
            if (at > body.size())
                return;
            if (length == kVariableLength)
                layout.fixedRuns.push_back(0);
            else
                layout.fixedRuns.back() += length;
        }
        if (templateId >= 256 &&
            (layouts_.size() < kMaxTemplatesPerStream || layouts_.contains(templateId)))
            layouts_[templateId] = std::move(layout);
    }
}

long long IpfixTemplates::CountRecords(std::uint16_t setId,
                                       std::span<const std::uint8_t> body) const {
    const auto found = layouts_.find(setId);
    if (found == layouts_.end())
        return -1;
    const std::vector<std::uint32_t>& runs = found->second.fixedRuns;
    if (runs.size() == 1) {
        // Whatever is left after the last whole record is padding.
        return runs[0] == 0 ? 0 : static_cast<long long>(body.size() / runs[0]);
    }
    long long records = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = at;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            end += runs[i];
            if (i + 1 == runs.size())
                break;
            if (end >= body.size())
                return records;
            std::size_t length = body[end];
            end += 1;
            if (length == 255) {
                if (body.size() - end < 2)
                    return records;
                length = LoadBE16(body.data() + end);
                end += 2;
            }
            end += length;
        }
        if (end > body.size() || end == at)
            return records;
        ++records;
        at = end;
    }
}

SetWalk WalkV9Sets(std::span<const std::uint8_t> datagram) {
    SetWalk walk;
    walk.badSetLength = !ForEachSet(
        datagram, kV9HeaderBytes, [&](std::uint16_t id, std::span<const std::uint8_t> body) {
            if (id == 0) {
                // Template records: ID, field count, then four bytes a field.
                std::size_t at = 0;
                while (body.size() - at >= 4) {
                    const std::size_t fields = LoadBE16(body.data() + at + 2);
                    if (fields == 0)
                        break; // padding
                    at += 4 + 4 * fields;
                    if (at > body.size())
                        break;
                    ++walk.templateRecords;
                }
            } else if (id == 1) {
                // Options template records: ID, scope and option lengths in bytes.
                std::size_t at = 0;
                while (body.size() - at >= 6) {
                    const std::size_t scope = LoadBE16(body.data() + at + 2);
                    const std::size_t options = LoadBE16(body.data() + at + 4);
                    if (scope + options == 0)
                        break; // padding
                    at += 6 + scope + options;
                    if (at > body.size())
                        break;
                    ++walk.templateRecords;
                }
            }
        });
    return walk;
}

SetWalk WalkIpfixSets(std::span<const std::uint8_t> message, IpfixTemplates& templates) {
    SetWalk walk;
    walk.badSetLength = !ForEachSet(
        message, kIpfixHeaderBytes, [&](std::uint16_t id, std::span<const std::uint8_t> body) {
            if (id == 2 || id == 3) {
                templates.Learn(id, body);
            } else if (id >= 256) {
                const long long records = templates.CountRecords(id, body);
                if (records < 0)
                    walk.allRecordsCounted = false;
                else
                    walk.dataRecords += static_cast<std::uint32_t>(records);
            }
        });
    return walk;
}

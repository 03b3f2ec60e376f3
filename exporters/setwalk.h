// Reads the set headers of NetFlow v9 and IPFIX datagrams, only as far as the
// accounting needs: how many data records a datagram holds and whether its
// set lengths hold together. No field of a data record is read.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

struct SetWalk {
    std::uint32_t dataRecords = 0;     // IPFIX: records of the data sets with a known template
    bool allRecordsCounted = true;     // IPFIX: false when a data set's template is unknown
    std::uint32_t templateRecords = 0; // v9: template and options template records
    bool badSetLength = false;         // a set shorter than its header or past the end
};

// The record layouts of one IPFIX stream's templates: enough to count the
// records of a data set.
class IpfixTemplates {
public:
    // Learns or withdraws the templates of one template (2) or options
    // template (3) set body.
    void Learn(std::uint16_t setId, std::span<const std::uint8_t> body);

    // Records in a data set body, or -1 when its template is unknown.
    long long CountRecords(std::uint16_t setId, std::span<const std::uint8_t> body) const;

    std::size_t Size() const { return layouts_.size(); }

private:
    // Fixed-length bytes before each variable-length field and after the
    // last one, so a record's length can be read without the field types.
    struct Layout {
        std::vector<std::uint32_t> fixedRuns; // variable fields + 1 entries
    };
    std::unordered_map<std::uint16_t, Layout> layouts_;
};

// `datagram` starts with the v9 header.
SetWalk WalkV9Sets(std::span<const std::uint8_t> datagram);

// `message` is the IPFIX message (header included, cut to the datagram).
SetWalk WalkIpfixSets(std::span<const std::uint8_t> message, IpfixTemplates& templates);

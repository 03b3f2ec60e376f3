// The names an exporter gave its numbers in its options records: interfaces
// (ifIndex), samplers and selectors, VRFs and applications. Wherever a
// record's values are shown, a number the exporter named reads with its
// name beside it: "7 (Gi0/0/1)".
#pragma once

#include "netflow/flowtemplate.h"
#include "netflow/optionsrecord.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

// What a number of a record names, by the element that carries it (see
// netflow/optionsrecord.h).
using netflow::NamedThing;
using netflow::ThingNamedBy;

struct AnnouncedNames {
    std::unordered_map<std::uint64_t, std::string> interfaces;
    std::unordered_map<std::uint64_t, std::string> samplers;
    std::unordered_map<std::uint64_t, std::string> vrfs;
    // applicationId is an octet array: keyed by its bytes.
    std::unordered_map<std::string, std::string> applications;

    bool operator==(const AnnouncedNames&) const = default;
    bool Empty() const {
        return interfaces.empty() && samplers.empty() && vrfs.empty() && applications.empty();
    }
    // The name announced for the value `bytes` of `field`; empty when none.
    std::string_view NameOf(const netflow::TemplateField& field,
                            std::span<const std::uint8_t> bytes) const;
};

// The key of an application's row: its applicationId's bytes as they are.
inline std::string ApplicationKey(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

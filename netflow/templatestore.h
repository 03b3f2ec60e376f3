// The templates of every exporter heard from, by exporter address, export
// version and observation domain (v9: source ID), with what the exporter's
// options records said about it. Bounded, so a hostile stream cannot grow it
// without end: new templates beyond the caps are refused, existing ones can
// still be redefined.
#pragma once

#include "netflow/flowtemplate.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace netflow {

struct TemplateLimits {
    std::size_t perExporter = 1024;    // templates of one exporter address
    std::size_t total = 16384;         // templates of all exporters
    std::size_t totalFields = 1 << 20; // field specifiers of all templates
};

class TemplateStore {
public:
    // One exporter's observation domain.
    struct Domain {
        std::unordered_map<std::uint16_t, FlowTemplate> templates;
        // From the exporter's latest options record carrying it.
        std::optional<std::int64_t> systemInitMs;
    };

    enum class Outcome { Added, Replaced, Refused };

    explicit TemplateStore(TemplateLimits limits = {});

    // The domain, or null when nothing was defined for it.
    Domain* Find(std::string_view exporter, std::uint16_t version, std::uint32_t domain);

    // Adds or replaces a template. Refused: an ID below 256, a record length
    // of 0 or longer than a message of `version` can carry, or a new
    // template beyond the caps.
    Outcome Define(std::string_view exporter, std::uint16_t version, std::uint32_t domain,
                   FlowTemplate definition);

    // IPFIX withdrawal. The set's own ID (2 templates, 3 options templates)
    // withdraws every template of that kind in the domain. A domain left
    // without templates is forgotten with what its options records said.
    void Withdraw(std::string_view exporter, std::uint16_t version, std::uint32_t domain,
                  std::uint16_t templateId, bool options);

    void Clear();

    std::size_t TemplateCount() const { return templates_; }
    std::size_t FieldCount() const { return fields_; }
    std::size_t DomainCount() const { return domains_.size(); }

private:
    struct Key {
        std::string exporter;
        std::uint16_t version;
        std::uint32_t domain;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    void Forget(std::string_view exporter, const FlowTemplate& removed);

    TemplateLimits limits_;
    std::unordered_map<Key, Domain, KeyHash> domains_;
    std::unordered_map<std::string, std::size_t> perExporter_;
    std::size_t templates_ = 0;
    std::size_t fields_ = 0;
    // The domain found last: most datagrams come from the exporter before.
    // A copy of the store starts without it, as it points into this store.
    struct LastFound {
        Key key;
        Domain* domain = nullptr;
        LastFound() = default;
        LastFound(const LastFound&) {}
        LastFound& operator=(const LastFound&) {
            domain = nullptr;
            return *this;
        }
    };
    LastFound last_;
};

} // namespace netflow

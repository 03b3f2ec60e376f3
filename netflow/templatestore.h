// The templates of every exporter heard from, scoped as the RFCs scope them:
// IPFIX by transport session (exporter address and port) and observation
// domain (RFC 7011 §2, §8); v9 by exporter address, port and source ID (RFC
// 3954 §5.1 names address and source ID; the port is added because two
// export processes on one host are two exporters). With each domain, what
// the exporter's options records said. Bounded, so a hostile stream cannot
// grow it without end: new templates beyond the caps are refused, existing
// ones can still be redefined. Templates are immutable and shared: a
// redefinition puts a new one in place and leaves the old to its holders.
#pragma once

#include "netflow/decodedmessage.h"
#include "netflow/flowtemplate.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

namespace netflow {

struct TemplateLimits {
    std::size_t perExporter = 1024;    // templates of one exporter (address and port)
    std::size_t total = 16384;         // templates of all exporters
    std::size_t totalFields = 1 << 20; // field specifiers of all templates
};

class TemplateStore {
public:
    // One exporter's observation domain (v9: source ID).
    struct Domain {
        std::unordered_map<std::uint16_t, SharedTemplate> templates;
        DomainOptions options;
    };

    struct Defined {
        TemplateEventKind kind = TemplateEventKind::Refused; // never Withdrawn
        RefusalReason refusal = RefusalReason::None;
        SharedTemplate definition; // in force now; for a refusal the refused one, if read
    };

    explicit TemplateStore(TemplateLimits limits = {});

    // The domain, or null when nothing was defined for it.
    Domain* Find(ExporterId exporter, std::uint16_t version, std::uint32_t domain);
    const Domain* Find(ExporterId exporter, std::uint16_t version, std::uint32_t domain) const;

    // Adds, refreshes or replaces template `id` with `fields`. Refused: an ID
    // below 256, a record length of 0 or longer than a message of `version`
    // can carry, or a new template (or a longer redefinition) beyond the caps.
    // `scopeCount`: an options template's leading fields that are its scope.
    Defined Define(ExporterId exporter, std::uint16_t version, std::uint32_t domain,
                   std::uint16_t id, bool options, std::span<const TemplateField> fields,
                   std::uint16_t scopeCount = 0);

    // IPFIX withdrawal; returns how many templates went. The set's own ID (2
    // templates, 3 options templates) withdraws every template of that kind
    // in the domain. A domain left without templates is forgotten with what
    // its options records said.
    std::size_t Withdraw(ExporterId exporter, std::uint16_t version, std::uint32_t domain,
                         std::uint16_t templateId, bool options);

    void Clear();

    std::size_t TemplateCount() const { return templates_; }
    std::size_t FieldCount() const { return fields_; }
    std::size_t DomainCount() const { return domains_.size(); }

    // Calls onTemplate(exporter, version, domain, template) for each template.
    template <typename OnTemplate> void ForEachTemplate(OnTemplate&& onTemplate) const {
        for (const auto& [key, domain] : domains_)
            for (const auto& [id, t] : domain.templates)
                onTemplate(ExporterId{key.address, key.port}, key.version, key.domain, *t);
    }

private:
    struct Key {
        std::string address;
        std::uint16_t port = 0;
        std::uint16_t version = 0;
        std::uint32_t domain = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct ExporterKey {
        std::string address;
        std::uint16_t port = 0;
        friend bool operator==(const ExporterKey&, const ExporterKey&) = default;
    };
    struct ExporterKeyHash {
        std::size_t operator()(const ExporterKey& key) const;
    };

    static bool Matches(const Key& key, ExporterId exporter, std::uint16_t version,
                        std::uint32_t domain) {
        return key.domain == domain && key.version == version && key.port == exporter.port &&
               key.address == exporter.address;
    }
    void Forget(ExporterId exporter, const FlowTemplate& removed);

    TemplateLimits limits_;
    std::unordered_map<Key, Domain, KeyHash> domains_;
    std::unordered_map<ExporterKey, std::size_t, ExporterKeyHash> perExporter_;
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
    mutable LastFound last_;
};

} // namespace netflow

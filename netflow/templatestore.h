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
#include "netflow/streamidentity.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace netflow {

// Templates of all exporters at most: the store's cap, and so the most that
// any consumer keeping something per template has to make room for.
inline constexpr std::size_t kMaxTemplates = 16384;

struct TemplateLimits {
    std::size_t perExporter = 1024;    // templates of one exporter (address and port)
    std::size_t total = kMaxTemplates; // templates of all exporters
    std::size_t totalFields = 1 << 20; // field specifiers of all templates
};

class TemplateStore {
public:
    // One exporter's observation domain (v9: source ID): one stream.
    struct Domain {
        StreamKey key;
        std::unordered_map<std::uint16_t, SharedTemplate> templates;
        DomainOptions options;
        // Changed when anything above does (see Touch): tells a saved copy
        // that is still the same.
        std::uint64_t revision = 0;
    };

    struct Defined {
        TemplateEventKind kind = TemplateEventKind::Refused; // never Withdrawn
        RefusalReason refusal = RefusalReason::None;
        SharedTemplate definition; // in force now; for a refusal the refused one, if read
    };

    explicit TemplateStore(TemplateLimits limits = {});

    // The domain of stream `stream`, or null when nothing was defined for it.
    Domain* Find(StreamId stream) {
        return stream < domains_.size() ? domains_[stream].get() : nullptr;
    }
    const Domain* Find(StreamId stream) const {
        return stream < domains_.size() ? domains_[stream].get() : nullptr;
    }

    // Adds, refreshes or replaces template `id` of stream `stream` (whose key
    // is `key`) with `fields`. Refused: an ID below 256, a record length of 0
    // or longer than a message of the key's version can carry, a stream that
    // got no number, or a new template (or a longer redefinition) beyond the
    // caps. `scopeCount`: an options template's leading fields that are its scope.
    Defined Define(StreamId stream, const StreamKey& key, std::uint16_t id, bool options,
                   std::span<const TemplateField> fields, std::uint16_t scopeCount = 0);

    // IPFIX withdrawal (RFC 7011 §8.1): template `templateId`, or, when it is
    // the set's own ID (2 templates, 3 options templates), every template of
    // that kind in the domain. Appends the IDs that went to `withdrawn` and
    // returns how many. A domain left without templates is forgotten with
    // what its options records said. Every consumer takes the IDs from here,
    // so that what "all" means is decided once.
    std::size_t Withdraw(StreamId stream, std::uint16_t templateId, bool options,
                         std::vector<std::uint16_t>& withdrawn);

    void Clear();

    // Marks `domain` changed; who changes its options calls it.
    void Touch(Domain& domain) { domain.revision = ++changes_; }

    // What the store holds, for a store to start from later: immutable,
    // shareable across threads. A saved domain that did not change since
    // `previous` was saved is shared with it, so that saving often costs
    // what changed.
    class Saved;
    std::shared_ptr<const Saved> Save(const Saved* previous = nullptr) const;
    // Holds what `saved` held, as the store that saved it did then.
    void Restore(const Saved& saved);
    // Grows with every change: equal counts, equal contents.
    std::uint64_t Changes() const { return changes_; }

    std::size_t TemplateCount() const { return templates_; }
    std::size_t FieldCount() const { return fields_; }
    std::size_t DomainCount() const { return domainCount_; }

    // Calls onTemplate(const StreamKey&, const FlowTemplate&) for each template.
    template <typename OnTemplate> void ForEachTemplate(OnTemplate&& onTemplate) const {
        for (const std::unique_ptr<Domain>& domain : domains_)
            if (domain)
                for (const auto& [id, t] : domain->templates)
                    onTemplate(domain->key, *t);
    }

private:
    struct ExporterKey {
        IpAddress address;
        std::uint16_t port = 0;
        friend bool operator==(const ExporterKey&, const ExporterKey&) = default;
    };
    struct ExporterKeyHash {
        std::size_t operator()(const ExporterKey& key) const;
    };

    void Forget(const StreamKey& key, const FlowTemplate& removed);

    TemplateLimits limits_;
    // By stream number; null for a stream without templates.
    std::vector<std::unique_ptr<Domain>> domains_;
    std::size_t domainCount_ = 0;
    std::unordered_map<ExporterKey, std::size_t, ExporterKeyHash> perExporter_;
    std::size_t templates_ = 0;
    std::size_t fields_ = 0;
    std::uint64_t changes_ = 0;
};

class TemplateStore::Saved {
public:
    std::uint64_t Changes() const { return changes_; }

private:
    friend class TemplateStore;
    std::vector<std::shared_ptr<const Domain>> domains_; // by stream number
    std::size_t domainCount_ = 0;
    std::unordered_map<ExporterKey, std::size_t, ExporterKeyHash> perExporter_;
    std::size_t templates_ = 0;
    std::size_t fields_ = 0;
    std::uint64_t changes_ = 0;
};

} // namespace netflow

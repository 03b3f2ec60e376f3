/*
 * Keeps template domains indexed by stream number, along with running counts of templates, field
 * specifiers and templates per exporter address and port. Define raises these counts and Forget
 * lowers them, so the caps in TemplateLimits are checked without walking the domains. Every change
 * raises a store-wide counter that stamps the touched domain's revision. Save uses those stamps to
 * share unchanged domains with an earlier snapshot, and Restore copies a snapshot back into owned
 * domains.
 */
#include "netflow/templatestore.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace netflow {

std::size_t TemplateStore::ExporterKeyHash::operator()(const ExporterKey& key) const {
    // Only address and port vary, with version and domain fixed at zero, so every domain of one
    // exporter hashes alike.
    return StreamKeyHash{}(StreamKey{key.address, key.port, 0, 0});
}

TemplateStore::TemplateStore(TemplateLimits limits) : limits_(limits) {}

namespace {

// The shortest record of `fields`: a variable-length field takes at least its
// one length byte.
std::size_t MinRecordLength(std::span<const TemplateField> fields) {
    std::size_t length = 0;
    // For example, fields of 4 and 2 bytes plus one variable-length field give 4 + 2 + 1 = 7.
    for (const TemplateField& field : fields)
        length += field.variable ? 1 : field.length;
    return length;
}

SharedTemplate Make(std::uint16_t id, bool options, std::span<const TemplateField> fields,
                    std::uint16_t scopeCount) {
    return std::make_shared<const FlowTemplate>(
        id, options, std::vector<TemplateField>(fields.begin(), fields.end()), scopeCount);
}

} // namespace

TemplateStore::Defined TemplateStore::Define(StreamId stream, const StreamKey& key,
                                             std::uint16_t id, bool options,
                                             std::span<const TemplateField> fields,
                                             std::uint16_t scopeCount) {
    const auto refuse = [&](RefusalReason reason) {
        return Defined{TemplateEventKind::Refused, reason, Make(id, options, fields, scopeCount)};
    };
    const std::size_t header = key.version == 9 ? kV9HeaderBytes : kIpfixHeaderBytes;
    const std::size_t longestRecord = kMaxMessageBytes - header - kSetHeaderBytes;
    const std::size_t recordLength = MinRecordLength(fields);
    // Checks on the template itself come before the stream cap, so a malformed template is
    // reported as such even from an unnumbered stream.
    if (id < 256)
        return refuse(RefusalReason::IdBelow256);
    if (recordLength == 0)
        return refuse(RefusalReason::ZeroLength);
    if (recordLength > longestRecord)
        return refuse(RefusalReason::TooLong);
    if (stream == kNoStream)
        return refuse(RefusalReason::StreamCap);

    Domain* domain = Find(stream);
    if (domain) {
        const auto old = domain->templates.find(id);
        if (old != domain->templates.end()) {
            const FlowTemplate& was = *old->second;
            if (was.IsOptions() == options && was.ScopeCount() == scopeCount &&
                std::equal(fields.begin(), fields.end(), was.Fields().begin(), was.Fields().end()))
                return Defined{TemplateEventKind::Refreshed, RefusalReason::None, old->second};
            // Only the field count can change here, and fields_ already includes the old fields:
            // 100 held, 10 old and 15 new gives 105. The template counts stay the same, so their
            // caps are not checked.
            const std::size_t fieldsAfter = fields_ - was.Fields().size() + fields.size();
            if (fieldsAfter > limits_.totalFields)
                return refuse(RefusalReason::FieldCap);
            fields_ = fieldsAfter;
            old->second = Make(id, options, fields, scopeCount);
            Touch(*domain);
            return Defined{TemplateEventKind::Redefined, RefusalReason::None, old->second};
        }
    }
    const ExporterKey exporterKey{key.address, key.port};
    const auto count = perExporter_.find(exporterKey);
    const std::size_t ofExporter = count == perExporter_.end() ? 0 : count->second;
    // The count spans all domains of one address and port, so many source IDs or observation
    // domains cannot multiply an exporter's share.
    if (ofExporter >= limits_.perExporter)
        return refuse(RefusalReason::ExporterCap);
    if (templates_ >= limits_.total)
        return refuse(RefusalReason::TotalCap);
    if (fields_ + fields.size() > limits_.totalFields)
        return refuse(RefusalReason::FieldCap);
    if (!domain) {
        // Stream numbers are dense and capped at kMaxStreams by StreamIdentities, so growing the
        // vector to the number stays bounded.
        if (stream >= domains_.size())
            domains_.resize(stream + 1);
        domains_[stream] = std::make_unique<Domain>();
        domain = domains_[stream].get();
        domain->key = key;
        ++domainCount_;
    }
    ++perExporter_[exporterKey];
    ++templates_;
    fields_ += fields.size();
    SharedTemplate added = Make(id, options, fields, scopeCount);
    domain->templates.emplace(id, added);
    Touch(*domain);
    return Defined{TemplateEventKind::Defined, RefusalReason::None, std::move(added)};
}

std::size_t TemplateStore::Withdraw(StreamId stream, std::uint16_t templateId, bool options,
                                    std::vector<std::uint16_t>& withdrawn) {
    Domain* domain = Find(stream);
    if (!domain)
        return 0;
    std::size_t removed = 0;
    // 2 and 3 are the IDs of the template and options template sets; only templates of the
    // matching kind are removed.
    const std::uint16_t allId = options ? 3 : 2;
    if (templateId == allId) {
        for (auto it = domain->templates.begin(); it != domain->templates.end();) {
            if (it->second->IsOptions() == options) {
                // Forget runs before erase because it reads the template's field count through the
                // map's pointer.
                Forget(domain->key, *it->second);
                withdrawn.push_back(it->first);
                it = domain->templates.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    } else {
        const auto it = domain->templates.find(templateId);
        if (it == domain->templates.end())
            return 0;
        Forget(domain->key, *it->second);
        withdrawn.push_back(templateId);
        domain->templates.erase(it);
        removed = 1;
    }
    Touch(*domain);
    // An empty domain goes too, so that domains stay bounded by the templates.
    if (domain->templates.empty()) {
        // Resetting drops the domain's options record too, while the slot stays so that stream
        // numbers keep their positions.
        domains_[stream].reset();
        --domainCount_;
    }
    return removed;
}

void TemplateStore::Forget(const StreamKey& key, const FlowTemplate& removed) {
    --templates_;
    fields_ -= removed.Fields().size();
    const auto count = perExporter_.find(ExporterKey{key.address, key.port});
    // An exporter's entry is erased when it reaches zero, so the map holds only exporters that
    // still have templates.
    if (count != perExporter_.end() && --count->second == 0)
        perExporter_.erase(count);
}

std::shared_ptr<const TemplateStore::Saved> TemplateStore::Save(const Saved* previous) const {
    auto saved = std::make_shared<Saved>();
    saved->domains_.resize(domains_.size());
    for (std::size_t i = 0; i < domains_.size(); ++i) {
        const Domain* domain = domains_[i].get();
        if (!domain)
            continue;
        // Revisions are unique across domains: an equal one is the same state.
        if (previous && i < previous->domains_.size() && previous->domains_[i] &&
            previous->domains_[i]->revision == domain->revision)
            saved->domains_[i] = previous->domains_[i];
        else
            saved->domains_[i] = std::make_shared<const Domain>(*domain);
    }
    saved->domainCount_ = domainCount_;
    saved->perExporter_ = perExporter_;
    saved->templates_ = templates_;
    saved->fields_ = fields_;
    saved->changes_ = changes_;
    return saved;
}

void TemplateStore::Restore(const Saved& saved) {
    // Each saved domain is copied into a new owned one, so later changes to this store never reach
    // the shared snapshot.
    domains_.clear();
    domains_.resize(saved.domains_.size());
    for (std::size_t i = 0; i < saved.domains_.size(); ++i)
        if (saved.domains_[i])
            domains_[i] = std::make_unique<Domain>(*saved.domains_[i]);
    domainCount_ = saved.domainCount_;
    perExporter_ = saved.perExporter_;
    templates_ = saved.templates_;
    fields_ = saved.fields_;
    // The change counter comes back too, so revisions given after a restore continue from the
    // saved count.
    changes_ = saved.changes_;
}

void TemplateStore::Clear() {
    // The counter is raised rather than reset, so Changes() after a clear differs from every count
    // before it.
    ++changes_;
    domains_.clear();
    domainCount_ = 0;
    perExporter_.clear();
    templates_ = 0;
    fields_ = 0;
}

} // namespace netflow

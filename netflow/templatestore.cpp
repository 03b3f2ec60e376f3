#include "netflow/templatestore.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace netflow {

std::size_t TemplateStore::KeyHash::operator()(const Key& key) const {
    const std::size_t h = std::hash<std::string>{}(key.address);
    const std::uint64_t rest =
        (std::uint64_t{key.port} << 48) ^ (std::uint64_t{key.version} << 32) ^ key.domain;
    return h ^ (std::hash<std::uint64_t>{}(rest) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

std::size_t TemplateStore::ExporterKeyHash::operator()(const ExporterKey& key) const {
    return std::hash<std::string>{}(key.address) * 31 + key.port;
}

TemplateStore::TemplateStore(TemplateLimits limits) : limits_(limits) {}

TemplateStore::Domain* TemplateStore::Find(ExporterId exporter, std::uint16_t version,
                                           std::uint32_t domain) {
    if (last_.domain && Matches(last_.key, exporter, version, domain))
        return last_.domain;
    const auto found =
        domains_.find(Key{std::string(exporter.address), exporter.port, version, domain});
    if (found == domains_.end())
        return nullptr;
    last_.key = found->first;
    last_.domain = &found->second;
    return last_.domain;
}

const TemplateStore::Domain* TemplateStore::Find(ExporterId exporter, std::uint16_t version,
                                                 std::uint32_t domain) const {
    return const_cast<TemplateStore*>(this)->Find(exporter, version, domain);
}

namespace {

// The shortest record of `fields`: a variable-length field takes at least its
// one length byte.
std::size_t MinRecordLength(std::span<const TemplateField> fields) {
    std::size_t length = 0;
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

TemplateStore::Defined TemplateStore::Define(ExporterId exporter, std::uint16_t version,
                                             std::uint32_t domainId, std::uint16_t id, bool options,
                                             std::span<const TemplateField> fields,
                                             std::uint16_t scopeCount) {
    const auto refuse = [&](RefusalReason reason) {
        return Defined{TemplateEventKind::Refused, reason, Make(id, options, fields, scopeCount)};
    };
    const std::size_t header = version == 9 ? kV9HeaderBytes : kIpfixHeaderBytes;
    const std::size_t longestRecord = kMaxMessageBytes - header - kSetHeaderBytes;
    const std::size_t recordLength = MinRecordLength(fields);
    if (id < 256)
        return refuse(RefusalReason::IdBelow256);
    if (recordLength == 0)
        return refuse(RefusalReason::ZeroLength);
    if (recordLength > longestRecord)
        return refuse(RefusalReason::TooLong);

    Domain* domain = Find(exporter, version, domainId);
    if (domain) {
        const auto old = domain->templates.find(id);
        if (old != domain->templates.end()) {
            const FlowTemplate& was = *old->second;
            if (was.IsOptions() == options && was.ScopeCount() == scopeCount &&
                std::equal(fields.begin(), fields.end(), was.Fields().begin(), was.Fields().end()))
                return Defined{TemplateEventKind::Refreshed, RefusalReason::None, old->second};
            const std::size_t fieldsAfter = fields_ - was.Fields().size() + fields.size();
            if (fieldsAfter > limits_.totalFields)
                return refuse(RefusalReason::FieldCap);
            fields_ = fieldsAfter;
            old->second = Make(id, options, fields, scopeCount);
            return Defined{TemplateEventKind::Redefined, RefusalReason::None, old->second};
        }
    }
    ExporterKey exporterKey{std::string(exporter.address), exporter.port};
    const auto count = perExporter_.find(exporterKey);
    const std::size_t ofExporter = count == perExporter_.end() ? 0 : count->second;
    if (ofExporter >= limits_.perExporter)
        return refuse(RefusalReason::ExporterCap);
    if (templates_ >= limits_.total)
        return refuse(RefusalReason::TotalCap);
    if (fields_ + fields.size() > limits_.totalFields)
        return refuse(RefusalReason::FieldCap);
    if (!domain) {
        Key key{std::move(exporterKey.address), exporter.port, version, domainId};
        exporterKey.address = key.address;
        domain = &domains_[key];
        last_.key = std::move(key);
        last_.domain = domain;
    }
    ++perExporter_[std::move(exporterKey)];
    ++templates_;
    fields_ += fields.size();
    SharedTemplate added = Make(id, options, fields, scopeCount);
    domain->templates.emplace(id, added);
    return Defined{TemplateEventKind::Defined, RefusalReason::None, std::move(added)};
}

std::size_t TemplateStore::Withdraw(ExporterId exporter, std::uint16_t version,
                                    std::uint32_t domainId, std::uint16_t templateId,
                                    bool options) {
    Domain* domain = Find(exporter, version, domainId);
    if (!domain)
        return 0;
    std::size_t removed = 0;
    const std::uint16_t allId = options ? 3 : 2;
    if (templateId == allId) {
        for (auto it = domain->templates.begin(); it != domain->templates.end();) {
            if (it->second->IsOptions() == options) {
                Forget(exporter, *it->second);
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
        Forget(exporter, *it->second);
        domain->templates.erase(it);
        removed = 1;
    }
    // An empty domain goes too, so that domains stay bounded by the templates.
    if (domain->templates.empty()) {
        domains_.erase(Key{std::string(exporter.address), exporter.port, version, domainId});
        last_.domain = nullptr;
    }
    return removed;
}

void TemplateStore::Forget(ExporterId exporter, const FlowTemplate& removed) {
    --templates_;
    fields_ -= removed.Fields().size();
    const auto count = perExporter_.find(ExporterKey{std::string(exporter.address), exporter.port});
    if (count != perExporter_.end() && --count->second == 0)
        perExporter_.erase(count);
}

void TemplateStore::Clear() {
    domains_.clear();
    perExporter_.clear();
    templates_ = 0;
    fields_ = 0;
    last_.domain = nullptr;
}

} // namespace netflow

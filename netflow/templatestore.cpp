#include "netflow/templatestore.h"

#include "netflow/exportmessage.h"

#include <functional>
#include <utility>

namespace netflow {

std::size_t TemplateStore::KeyHash::operator()(const Key& key) const {
    const std::size_t h = std::hash<std::string>{}(key.exporter);
    return h ^ (std::hash<std::uint64_t>{}(std::uint64_t{key.version} << 32 | key.domain) +
                0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

TemplateStore::TemplateStore(TemplateLimits limits) : limits_(limits) {}

TemplateStore::Domain* TemplateStore::Find(std::string_view exporter, std::uint16_t version,
                                           std::uint32_t domain) {
    if (last_.domain && last_.key.domain == domain && last_.key.version == version &&
        last_.key.exporter == exporter)
        return last_.domain;
    const auto found = domains_.find(Key{std::string(exporter), version, domain});
    if (found == domains_.end())
        return nullptr;
    last_.key = found->first;
    last_.domain = &found->second;
    return last_.domain;
}

TemplateStore::Outcome TemplateStore::Define(std::string_view exporter, std::uint16_t version,
                                             std::uint32_t domain, FlowTemplate definition) {
    const std::size_t header = version == 9 ? kV9HeaderSize : kIpfixHeaderSize;
    const std::size_t longestRecord = kMaxMessageSize - header - kSetHeaderSize;
    if (definition.Id() < 256 || definition.MinRecordLength() == 0 ||
        definition.MinRecordLength() > longestRecord)
        return Outcome::Refused;

    Domain* existing = Find(exporter, version, domain);
    if (existing) {
        const auto old = existing->templates.find(definition.Id());
        if (old != existing->templates.end()) {
            const std::size_t fieldsAfter =
                fields_ - old->second.Fields().size() + definition.Fields().size();
            if (fieldsAfter > limits_.totalFields)
                return Outcome::Refused;
            fields_ = fieldsAfter;
            old->second = std::move(definition);
            return Outcome::Replaced;
        }
    }
    std::size_t& ofExporter = perExporter_[std::string(exporter)];
    if (ofExporter >= limits_.perExporter || templates_ >= limits_.total ||
        fields_ + definition.Fields().size() > limits_.totalFields) {
        if (ofExporter == 0)
            perExporter_.erase(std::string(exporter));
        return Outcome::Refused;
    }
    if (!existing) {
        Key key{std::string(exporter), version, domain};
        existing = &domains_[key];
        last_.key = std::move(key);
        last_.domain = existing;
    }
    ++ofExporter;
    ++templates_;
    fields_ += definition.Fields().size();
    const std::uint16_t id = definition.Id();
    existing->templates.emplace(id, std::move(definition));
    return Outcome::Added;
}

void TemplateStore::Withdraw(std::string_view exporter, std::uint16_t version, std::uint32_t domain,
                             std::uint16_t templateId, bool options) {
    Domain* found = Find(exporter, version, domain);
    if (!found)
        return;
    const std::uint16_t allId = options ? 3 : 2;
    if (templateId == allId) {
        for (auto it = found->templates.begin(); it != found->templates.end();) {
            if (it->second.IsOptions() == options) {
                Forget(exporter, it->second);
                it = found->templates.erase(it);
            } else {
                ++it;
            }
        }
    } else {
        const auto it = found->templates.find(templateId);
        if (it == found->templates.end())
            return;
        Forget(exporter, it->second);
        found->templates.erase(it);
    }
    // An empty domain goes too, so that domains stay bounded by the templates.
    if (found->templates.empty()) {
        domains_.erase(Key{std::string(exporter), version, domain});
        last_.domain = nullptr;
    }
}

void TemplateStore::Forget(std::string_view exporter, const FlowTemplate& removed) {
    --templates_;
    fields_ -= removed.Fields().size();
    const auto count = perExporter_.find(std::string(exporter));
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

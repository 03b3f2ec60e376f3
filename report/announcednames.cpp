#include "report/announcednames.h"

NamedThing ThingNamedBy(const netflow::TemplateField& field) {
    if (field.v9Scope)
        return field.id == 2 ? NamedThing::Interface : NamedThing::None; // RFC 3954 §6.1
    if (field.enterprise != 0)
        return NamedThing::None;
    switch (field.id) {
    case 10:
    case 14:
    case 252:
    case 253:
        return NamedThing::Interface;
    case 48:
    case 302:
        return NamedThing::Sampler;
    case 234:
    case 235:
        return NamedThing::Vrf;
    case 95:
        return NamedThing::Application;
    default:
        return NamedThing::None;
    }
}

std::string_view AnnouncedNames::NameOf(const netflow::TemplateField& field,
                                        std::span<const std::uint8_t> bytes) const {
    const NamedThing thing = ThingNamedBy(field);
    if (thing == NamedThing::None || bytes.empty())
        return {};
    if (thing == NamedThing::Application) {
        const auto found = applications.find(ApplicationKey(bytes));
        return found == applications.end() ? std::string_view() : found->second;
    }
    const std::optional<std::uint64_t> number =
        netflow::UnsignedValue({bytes.data(), bytes.size()});
    if (!number)
        return {};
    const auto& table = thing == NamedThing::Interface ? interfaces
                        : thing == NamedThing::Sampler ? samplers
                                                       : vrfs;
    const auto found = table.find(*number);
    return found == table.end() ? std::string_view() : found->second;
}

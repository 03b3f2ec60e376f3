/*
 * Looks up the name an exporter announced for one field's value. The field's element picks one of
 * four tables, and the value's bytes are the key: raw for applications, and read as an unsigned
 * number for the others.
 */
#include "report/announcednames.h"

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
    // Any kind other than None, Application, Interface and Sampler falls to the VRF table, and the
    // returned view points into that table's string.
    const auto& table = thing == NamedThing::Interface ? interfaces
                        : thing == NamedThing::Sampler ? samplers
                                                       : vrfs;
    const auto found = table.find(*number);
    return found == table.end() ? std::string_view() : found->second;
}

/*
 * Turns listen-address text into the bytes a socket binds. Dotted IPv4 is tried first on the whole
 * text. Otherwise any surrounding brackets and a "%zone" suffix are removed, and the rest is read
 * as IPv6. The zone becomes an interface index, taken either as a number or as a name. Any failure
 * throws std::runtime_error with the message for the user.
 */
#include "collector/bindaddress.h"

#include <arpa/inet.h>
#include <charconv>
#include <net/if.h>
#include <netinet/in.h>
#include <stdexcept>

namespace {

[[noreturn]] void Refuse(std::string_view text) {
    throw std::runtime_error("\"" + std::string(text) + "\" is not an IPv4 or IPv6 address.");
}

std::uint32_t InterfaceIndex(std::string_view whole, std::string_view zone) {
    std::uint32_t index = 0;
    const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
    // A whole non-zero number is taken as the index itself: "3" gives 3. Text such as "eth0" falls
    // through to a lookup by name, and so does "0".
    if (error == std::errc{} && end == zone.data() + zone.size() && index != 0)
        return index;
    index = ::if_nametoindex(std::string(zone).c_str());
    if (index == 0)
        throw std::runtime_error("\"" + std::string(whole) +
                                 "\": this computer has no interface \"" + std::string(zone) +
                                 "\".");
    return index;
}

} // namespace

BindAddress ParseBindAddress(std::string_view text) {
    BindAddress bind;
    if (::inet_pton(AF_INET, std::string(text).c_str(), bind.bytes.data()) == 1)
        return bind;
    std::string_view address = text;
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    std::string_view zone;
    if (const auto percent = address.find('%'); percent != std::string_view::npos) {
        zone = address.substr(percent + 1);
        address = address.substr(0, percent);
        // A bare "%" with nothing after it is refused rather than read as having no zone.
        if (zone.empty())
            Refuse(text);
    }
    if (::inet_pton(AF_INET6, std::string(address).c_str(), bind.bytes.data()) != 1)
        Refuse(text);
    bind.ipv6 = true;
    if (!zone.empty())
        bind.scopeId = InterfaceIndex(text, zone);
    // Only the all-zero address "::" listens for both families; the zone is not looked at here.
    bind.dualStack = bind.bytes == std::array<std::uint8_t, 16>{};
    return bind;
}

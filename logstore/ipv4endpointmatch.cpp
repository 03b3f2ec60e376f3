/*
 * Turns a needle into lookup tables over the 256 octet texts and the 65,536 port texts once, then
 * answers for each endpoint by indexing those tables with its four octets and its port. The
 * constructor splits the needle at ':' and then '.', picks a shape from the part counts, and fills
 * only the tables that shape reads. Holds switches on the shape and only reads, so one matcher can
 * serve any number of endpoints.
 */
#include "logstore/ipv4endpointmatch.h"

#include <charconv>
#include <string>

namespace {

std::string Decimal(unsigned value) {
    char digits[8];
    // Eight characters hold the five digits of the largest port, 65535.
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator)) {
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

// Bit v is set when the decimal text of v passes `test`.
template <typename Test> std::bitset<256> OctetsWhere(Test test) {
    std::bitset<256> set;
    for (unsigned v = 0; v < 256; ++v)
        set[v] = test(std::string_view(Decimal(v)));
    return set;
}

} // namespace

Ipv4EndpointMatch::Ipv4EndpointMatch(std::string_view needle) {
    const std::vector<std::string_view> colonParts = SplitAt(needle, ':');
    if (colonParts.size() > 2)
        return; // Never
    const std::vector<std::string_view> parts = SplitAt(colonParts[0], '.');
    if (parts.size() > 4)
        return;
    // Allocated before the shape is settled; being shared, copies of a matcher share this 8 KiB
    // table.
    ports_ = std::make_shared<std::bitset<65536>>();
    if (colonParts.size() == 2) {
        const std::string_view after = colonParts[1];
        // A dot after the colon can never lie in the port's digits, so the shape stays Never.
        if (after.find('.') != std::string_view::npos)
            return;
        for (unsigned port = 0; port < 65536; ++port)
            (*ports_)[port] = Decimal(port).starts_with(after);
        shape_ = Shape::AtPort;
    } else if (parts.size() == 1) {
        // Digits alone cannot cross a dot or a colon, so one number of the endpoint must hold them
        // whole.
        holds_ = OctetsWhere([&](std::string_view t) { return t.find(needle) != t.npos; });
        for (unsigned port = 0; port < 65536; ++port)
            (*ports_)[port] = Decimal(port).find(needle) != std::string::npos;
        shape_ = Shape::InOneNumber;
        return;
    } else {
        shape_ = Shape::AcrossOctets;
    }
    // The first part may be a tail of an octet's text, as the needle may begin mid-number.
    endsWithFirst_ = OctetsWhere([&](std::string_view t) { return t.ends_with(parts.front()); });
    for (std::size_t i = 1; i + 1 < parts.size(); ++i)
        equalsMiddle_.push_back(OctetsWhere([&](std::string_view t) { return t == parts[i]; }));
    if (shape_ == Shape::AcrossOctets) {
        startsWithLast_ =
            OctetsWhere([&](std::string_view t) { return t.starts_with(parts.back()); });
    } else if (parts.size() > 1) {
        // Before the colon the last part is the whole last octet.
        equalsMiddle_.push_back(OctetsWhere([&](std::string_view t) { return t == parts.back(); }));
    }
}

bool Ipv4EndpointMatch::Holds(const std::uint8_t* octets, std::uint16_t port) const {
    switch (shape_) {
    case Shape::Never:
        return false;
    case Shape::InOneNumber:
        // Any of the four octets or the port may hold the digits.
        return holds_[octets[0]] || holds_[octets[1]] || holds_[octets[2]] || holds_[octets[3]] ||
               (*ports_)[port];
    case Shape::AcrossOctets: {
        // Parts: first, middles, last; they cover octets [i, i + middles + 1].
        const std::size_t span = equalsMiddle_.size() + 2;
        for (std::size_t i = 0; i + span <= 4; ++i) {
            bool all = endsWithFirst_[octets[i]] && startsWithLast_[octets[i + span - 1]];
            for (std::size_t j = 0; all && j < equalsMiddle_.size(); ++j)
                all = equalsMiddle_[j][octets[i + 1 + j]];
            if (all)
                return true;
        }
        return false;
    }
    case Shape::AtPort: {
        if (!(*ports_)[port])
            return false;
        // First part ends an octet, the others are whole octets up to the last.
        const std::size_t span = equalsMiddle_.size() + 1;
        if (span > 4)
            return false;
        // The address part ends the address, so it ends at octet 3. For "2.3:80": span 2 and first
        // 2, so octet 2 must end in "2" (2, 12, ... 252), octet 3 must be 3, and the port must
        // start with "80".
        const std::size_t first = 4 - span;
        if (!endsWithFirst_[octets[first]])
            return false;
        for (std::size_t j = 0; j < equalsMiddle_.size(); ++j) {
            if (!equalsMiddle_[j][octets[first + 1 + j]])
                return false;
        }
        return true;
    }
    }
    return false;
}

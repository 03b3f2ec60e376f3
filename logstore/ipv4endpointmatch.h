// Whether a needle made of digits, dots and colons lies in the text of an
// IPv4 endpoint, "a.b.c.d:port", decided from tables of the 256 octet texts
// and the 65,536 port texts made once per needle, without writing the text:
// finding runs this for two endpoints of every flow line.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class Ipv4EndpointMatch {
public:
    // `needle` holds only '0'-'9', '.' and ':'.
    explicit Ipv4EndpointMatch(std::string_view needle);

    // `octets` in text order (the address's wire order).
    bool Holds(const std::uint8_t* octets, std::uint16_t port) const;

private:
    using OctetSet = std::bitset<256>;
    enum class Shape {
        Never,        // more dots or colons than an endpoint has
        InOneNumber,  // digits only: within one octet or the port
        AcrossOctets, // dots, no colon: p0 ends an octet, then whole octets, then pN starts one
        AtPort, // a colon: the address ends in what comes before it, the port starts with the rest
    };
    Shape shape_ = Shape::Never;
    // AcrossOctets and AtPort: octets whose text ends with the first part,
    // equals each middle part, starts with the last part (AcrossOctets).
    OctetSet endsWithFirst_;
    std::vector<OctetSet> equalsMiddle_;
    OctetSet startsWithLast_;
    // InOneNumber: octets whose text holds the needle.
    OctetSet holds_;
    // InOneNumber: ports whose text holds it; AtPort: ports whose text starts
    // with the part after the colon.
    std::shared_ptr<std::bitset<65536>> ports_;
};

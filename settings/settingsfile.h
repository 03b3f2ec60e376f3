#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The values kept in section "local" of the settings file.
struct LocalSettings {
    std::int32_t port = 2048;
    // Selection index of the address list: 0 is "Any", then the IPv4
    // addresses; -1 while an IPv6 address is chosen.
    std::int32_t bindip = 0;
    // Key "bindip6": the chosen IPv6 address as listed ("fe80::1%eth0"),
    // empty while "Any" or an IPv4 address is chosen. IPv6 entries are kept
    // by their text, as interfaces come and go and their places shift.
    std::string bindIPv6{};
};

// The value kept in section "view" of the settings file.
struct ViewSettings {
    bool decodeV9Ipfix = false; // key "v9ipfix": 1 ticked, 0 clear
    bool decodeSflow = false;   // key "sflow": 1 ticked, 0 clear
};

// The value kept in section "capture" of the settings file.
struct CaptureSettings {
    // Key "keepmb": MiB of received datagrams kept for "Save Capture..."; 0 keeps none.
    std::int32_t keepMb = 256;
};

// The value kept in section "forward" of the settings file.
struct ForwardSettings {
    // Key "targets": where every received datagram is sent on, "host:port"
    // each, separated by spaces; none by default.
    std::vector<std::string> targets;
};

// Reads "port", "bindip" and "bindip6" from section "local". A missing, unreadable or oversized
// file, a missing key or a value that does not read as an integer gives that key's
// default. Never throws and shows nothing.
LocalSettings ReadLocalSettings(const QString& path);

// Writes "port" and then "bindip" as signed decimal into section "local", creating the
// file if needed and keeping every other byte of it. The new text goes to a temporary
// file beside the old one, which is renamed over it only once written and flushed, so a
// failure never leaves a truncated file behind.
// Throws std::runtime_error("Unable to write to " + path) on failure; the old file is then
// left as it was.
void WriteLocalSettings(const QString& path, std::int32_t port, std::int32_t bindip);

// Reads "v9ipfix" and "sflow" from section "view": an integer value of 1 (in any form
// the "port" value may take) ticks one; 0, any other value, a missing key or an unusable file
// leave it clear. Never throws and shows nothing.
ViewSettings ReadViewSettings(const QString& path);

// Reads "keepmb" from section "capture": a non-negative integer value (in any form the
// "port" value may take); a negative one, a missing key or an unusable file give the
// default. The program never writes the key. Never throws and shows nothing.
CaptureSettings ReadCaptureSettings(const QString& path);

// WriteLocalSettings, then "bindip6" into section "local" and "v9ipfix" and "sflow" as 0 or 1
// into section "view", in one replacement of the file: either every key is written or the
// old file stays as it was.
void WriteSettings(const QString& path, std::int32_t port, std::int32_t bindip,
                   const ViewSettings& view, std::string_view bindIPv6 = {});

// Reads "targets" from section "forward"; an unusable file or a missing key
// gives none. Never throws and shows nothing.
ForwardSettings ReadForwardSettings(const QString& path);
// Writes "targets" into section "forward" as WriteLocalSettings writes, with
// the same errors.
void WriteForwardSettings(const QString& path, const ForwardSettings& forward);

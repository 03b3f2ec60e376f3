/*
 * Parses nfsim's command line into NfsimOptions and answers, per datagram, which network fault or
 * restart applies. ParseNfsimOptions walks argv once; a repeated value option overrides its
 * earlier setting, except --fault, whose bits accumulate. Checks that involve several options (a
 * fault against the protocol, the sFlow sub-agent from the engine id) run after the loop, so
 * option order does not matter. Numeric values pass through ParseScaled and ParseWhole, which
 * accept k and M suffixes. FaultFor and RestartsBefore map a 0-based datagram index to the
 * configured every-N intervals.
 */
#include "nfsimoptions.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace {

// Reads a number with an optional k (thousand) or M (million) suffix.
std::optional<double> ParseScaled(std::string_view text) {
    // Both m and M mean million; e.g. "20k" becomes 20 times 1e3 and "1.5M" becomes 1,500,000.
    double scale = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
        scale = 1e3;
        text.remove_suffix(1);
    } else if (!text.empty() && (text.back() == 'm' || text.back() == 'M')) {
        scale = 1e6;
        text.remove_suffix(1);
    }
    // A bare suffix such as "k" leaves nothing to parse and is refused.
    if (text.empty())
        return std::nullopt;
    double value = 0;
    // from_chars must consume the whole text and accepts no leading '+' or whitespace; "inf" and
    // "nan" parse but isfinite refuses them.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value * scale;
}

// A whole number in [low, high], suffixes allowed.
std::optional<std::int64_t> ParseWhole(std::string_view text, std::int64_t low, std::int64_t high) {
    auto value = ParseScaled(text);
    // The check runs after scaling, so "1.5k" passes as 1500 while "1.5" fails, and "2k" for a
    // 1..30 range fails as 2000; the bounds used here are exact in double.
    if (!value || *value != std::floor(*value) || *value < static_cast<double>(low) ||
        *value > static_cast<double>(high))
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

} // namespace

// Adjacent literals join into one, and the + with the fault names yields a std::string; the
// defaults in this text repeat those of NfsimOptions and kRestartUptimeMs and must change with
// them.
std::string NfsimUsage() {
    return "Usage: nfsim [options]\n"
           "Sends NetFlow v5 (or v9, IPFIX, sFlow v5) export datagrams with made-up but\n"
           "plausible flows, as a router would, so that a collector can be tried without one.\n"
           "\n"
           "  -H, --host ADDR     IPv4 or IPv6 address or host name to send to\n"
           "                      (default 127.0.0.1)\n"
           "  -p, --port N        UDP port to send to, 1..65535 (default 2048)\n"
           "  -n, --count N       datagrams to send (default 1000)\n"
           "  -k, --records N     flow records per datagram, 1..30 (default 30)\n"
           "  -r, --rate R        datagrams per second; 0 sends as fast as possible (default 0)\n"
           "  -s, --seed N        seed of the made-up flows; equal seeds give equal flows\n"
           "                      (default 1)\n"
           "  -b, --batch N       datagrams per system call, 1..1024 (default 64)\n"
           "  -e, --engine-id N   engine_id written in every header, 0..255 (default 0)\n"
           "      --skip N        leave out every Nth datagram, so its flows are missing\n"
           "      --reorder N     send every Nth datagram after the one that follows it\n"
           "                      (N at least 2)\n"
           "      --duplicate N   send every Nth datagram twice\n"
           "      --restart N     restart the exporter after every N datagrams: uptime\n"
           "                      starts again at 330 s and flow_sequence at 0\n"
           "      --protocol P    v5, v9, ipfix or sflow (default v5); v9 and IPFIX carry the\n"
           "                      same flows with one template, sent again every 20 datagrams;\n"
           "                      sFlow v5 carries one flow sample (Ethernet, IPv4 and TCP or\n"
           "                      UDP header) per flow, from one agent whose sub-agent ID is\n"
           "                      --engine-id\n"
           "      --agent ADDR    sFlow agent address, IPv4 (default 192.0.2.1)\n"
           "      --sampling N    sFlow sampling rate: 1 in N packets (default 512)\n"
           "      --counters N    sFlow: a counter sample of one interface in turn every\n"
           "                      N datagrams; 0 sends none (default 10)\n"
           "      --fault NAME    make this exporter fault in every datagram; repeatable;\n"
           "                      sFlow takes sequence-unit and sflow-sample-count.\n"
           "                      One of: " +
           NfsimExportFaultNames() +
           "\n"
           "  -q, --quiet         print nothing but errors\n"
           "      --kv            print the summary as name=value pairs\n"
           "  -h, --help          show this text\n"
           "\n"
           "Counts and rates take a k or M suffix: --rate 20k --count 1M. --count counts\n"
           "the datagrams made, before --skip and --duplicate.\n"
           "The exporter's uptime starts at a seeded value and grows with real time; each\n"
           "flow's first and last fields lie before the uptime of its datagram, and\n"
           "flow_sequence counts the flows made before each datagram.\n";
}

NfsimParse ParseNfsimOptions(int argc, const char* const* argv) {
    NfsimParse result;
    NfsimOptions& o = result.options;
    // Stores the message and returns a copy of result, so every error ends parsing with whatever
    // was parsed so far plus a non-empty error.
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasInlineValue = false;
        // Only long options split at '='; "-p=5" stays one word and is reported as unknown, so
        // short options always take the next argument.
        if (arg.starts_with("--")) {
            if (auto eq = arg.find('='); eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        auto is = [&](std::string_view shortName, std::string_view longName) {
            return arg == shortName || arg == longName;
        };
        // Flags without a value.
        if (is("-h", "--help") || is("-q", "--quiet") || arg == "--kv") {
            if (hasInlineValue)
                return fail("option " + std::string(arg) + " takes no value");
            if (arg == "--kv")
                o.keyValues = true;
            else if (is("-q", "--quiet"))
                o.quiet = true;
            else
                o.help = true;
            continue;
        }
        // Names are checked before any value is taken, so an unknown option does not consume the
        // next argument.
        if (!is("-H", "--host") && !is("-p", "--port") && !is("-n", "--count") &&
            !is("-k", "--records") && !is("-r", "--rate") && !is("-s", "--seed") &&
            !is("-b", "--batch") && !is("-e", "--engine-id") && arg != "--skip" &&
            arg != "--reorder" && arg != "--duplicate" && arg != "--restart" &&
            arg != "--protocol" && arg != "--fault" && arg != "--agent" && arg != "--sampling" &&
            arg != "--counters")
            return fail("unknown option " + std::string(arg) + " (see --help)");
        // The next argument is taken as the value even when it starts with '-', so "--rate -1"
        // reaches the rate check.
        if (!hasInlineValue) {
            if (i + 1 >= argc)
                return fail("option " + std::string(arg) + " needs a value");
            value = argv[++i];
        }
        // Used only to quote the option in error messages.
        const std::string shown = std::string(arg) + " " + std::string(value);

        if (is("-H", "--host")) {
            if (value.empty())
                return fail("option " + std::string(arg) + " needs a host");
            o.host = std::string(value);
        } else if (is("-p", "--port")) {
            auto v = ParseWhole(value, 1, 65535);
            if (!v)
                return fail("bad port in " + shown + ": expected 1..65535");
            o.port = static_cast<int>(*v);
        } else if (is("-n", "--count")) {
            // Up to 2^40 datagrams; 0 is accepted.
            auto v = ParseWhole(value, 0, std::int64_t{1} << 40);
            if (!v)
                return fail("bad count in " + shown + ": expected a whole number of datagrams");
            o.count = *v;
        } else if (is("-k", "--records")) {
            auto v = ParseWhole(value, 1, 30);
            if (!v)
                return fail("bad record count in " + shown + ": expected 1..30");
            o.records = static_cast<int>(*v);
        } else if (is("-r", "--rate")) {
            // The rate need not be whole: "0.5" sends one datagram every two seconds.
            auto v = ParseScaled(value);
            if (!v || *v < 0)
                return fail("bad rate in " + shown + ": expected datagrams per second, 0 or more");
            o.rate = *v;
        } else if (is("-s", "--seed")) {
            // Parsed directly as uint64 without suffixes, so the full 64-bit range is accepted
            // while "1k" or "-1" fails.
            std::uint64_t seed = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
            if (value.empty() || ec != std::errc{} || end != value.data() + value.size())
                return fail("bad seed in " + shown + ": expected a whole number");
            o.seed = seed;
        } else if (is("-b", "--batch")) {
            auto v = ParseWhole(value, 1, 1024);
            if (!v)
                return fail("bad batch in " + shown + ": expected 1..1024");
            o.batch = static_cast<int>(*v);
        } else if (arg == "--protocol") {
            if (value == "v5")
                o.protocol = NfsimProtocol::V5;
            else if (value == "v9")
                o.protocol = NfsimProtocol::V9;
            else if (value == "ipfix")
                o.protocol = NfsimProtocol::Ipfix;
            else if (value == "sflow")
                o.protocol = NfsimProtocol::Sflow;
            else
                return fail("bad protocol in " + shown + ": expected v5, v9, ipfix or sflow");
        } else if (arg == "--agent") {
            // inet_pton returns 1 only for a valid dotted-quad address and writes its four bytes
            // straight into the agent array.
            if (inet_pton(AF_INET, std::string(value).c_str(), o.sflow.agent.data()) != 1)
                return fail("bad agent in " + shown + ": expected an IPv4 address");
        } else if (arg == "--sampling") {
            auto v = ParseWhole(value, 1, 0xFFFFFFFF);
            if (!v)
                return fail("bad sampling rate in " + shown +
                            ": expected 1 in N packets, N at least 1");
            o.sflow.samplingRate = static_cast<std::uint32_t>(*v);
        } else if (arg == "--counters") {
            // 0 turns counter samples off.
            auto v = ParseWhole(value, 0, 1'000'000);
            if (!v)
                return fail("bad interval in " + shown +
                            ": expected 0 (none) or every N datagrams");
            o.sflow.countersEvery = static_cast<int>(*v);
        } else if (arg == "--fault") {
            const auto fault = NfsimExportFaultNamed(value);
            if (!fault)
                return fail("unknown fault in " + shown + ": expected one of " +
                            NfsimExportFaultNames());
            // Each fault sets its own bit, so naming one twice changes nothing; whether it fits
            // the protocol is checked after the loop.
            o.exportFaults |= NfsimFaultSet{1} << static_cast<int>(*fault);
        } else if (arg == "--skip" || arg == "--reorder" || arg == "--duplicate" ||
                   arg == "--restart") {
            // 0 turns an interval off; otherwise --reorder needs 2 or more and the other three 1
            // or more.
            const std::int64_t lowest = arg == "--reorder" ? 2 : 1;
            auto v = ParseWhole(value, 0, std::int64_t{1} << 40);
            if (!v || (*v != 0 && *v < lowest))
                return fail("bad interval in " + shown + ": expected 0 (off) or every N " +
                            "datagrams, N at least " + std::to_string(lowest));
            (arg == "--skip"        ? o.skipEvery
             : arg == "--reorder"   ? o.reorderEvery
             : arg == "--duplicate" ? o.duplicateEvery
                                    : o.restartEvery) = *v;
        } else {
            // Only -e/--engine-id can reach here, since every other name was matched above or
            // refused.
            auto v = ParseWhole(value, 0, 255);
            if (!v)
                return fail("bad engine id in " + shown + ": expected 0..255");
            o.engineId = static_cast<int>(*v);
        }
    }
    // Copied after the loop so --engine-id and --protocol may appear in any order.
    o.sflow.subAgent = static_cast<std::uint32_t>(o.engineId);
    // Checks every chosen fault against the final protocol and reports the first unfitting one in
    // enum order.
    for (int f = 0; f < kNfsimExportFaults; ++f) {
        const auto fault = static_cast<NfsimExportFault>(f);
        if (Has(o.exportFaults, fault) && !FaultFits(fault, o.protocol))
            return fail("the fault --fault " + std::string(NfsimExportFaultName(fault)) +
                        " cannot be made in this protocol (see --protocol)");
    }
    return result;
}

NfsimFault FaultFor(const NfsimOptions& o, std::int64_t index) {
    // Intervals count 1-based: with skipEvery 3, indices 2, 5 and 8 are skipped.
    const std::int64_t number = index + 1;
    const auto every = [number](std::int64_t n) {
        return n > 0 && number % n == 0;
    };
    // The order sets precedence and allows one fault per datagram: with skip 3 and duplicate 2,
    // number 6 is skipped, not duplicated.
    if (every(o.skipEvery))
        return NfsimFault::Skip;
    if (every(o.reorderEvery))
        return NfsimFault::Reorder;
    if (every(o.duplicateEvery))
        return NfsimFault::Duplicate;
    return NfsimFault::None;
}

bool RestartsBefore(const NfsimOptions& o, std::int64_t index) {
    // Index 0 never restarts; with restartEvery 100 the restart comes before indices 100, 200 and
    // so on, after each 100 datagrams made.
    return o.restartEvery > 0 && index > 0 && index % o.restartEvery == 0;
}

// Command line of nfsim, the NetFlow v5 exporter simulator.
#pragma once

#include "nfsimexport.h"
#include "nfsimsflow.h"

#include <cstdint>
#include <string>

struct NfsimOptions {
    std::string host = "127.0.0.1";
    int port = 2048;
    std::int64_t count = 1000; // datagrams to send
    int records = 30;          // flow records per datagram, 1..30
    double rate = 0;           // datagrams per second; 0 sends as fast as possible
    std::uint64_t seed = 1;
    int batch = 64;   // datagrams handed to the kernel per sendmmsg call
    int engineId = 0; // engine_id of every header; sFlow: the sub-agent ID
    // Faults an exporter or a network may show, each every Nth datagram made
    // (0: never). Counted from the first datagram, 1-based.
    std::int64_t skipEvery = 0;      // made but not sent: a gap in flow_sequence
    std::int64_t reorderEvery = 0;   // sent after the datagram that follows it
    std::int64_t duplicateEvery = 0; // sent twice
    std::int64_t restartEvery = 0;   // the exporter restarts after it
    NfsimProtocol protocol = NfsimProtocol::V5;
    NfsimFaultSet exportFaults = 0; // --fault: made in every datagram
    NfsimSflowSettings sflow;       // --protocol sflow: agent, sampling, counters
    bool quiet = false;             // print nothing but errors
    bool keyValues = false;         // print the summary as name=value pairs
    bool help = false;
};

// Result of parsing: the options, or the reason they were refused.
struct NfsimParse {
    NfsimOptions options;
    std::string error; // empty when the command line is valid
};

NfsimParse ParseNfsimOptions(int argc, const char* const* argv);

// What happens to the datagram made as number `index` (0-based).
enum class NfsimFault { None, Skip, Reorder, Duplicate };
NfsimFault FaultFor(const NfsimOptions& options, std::int64_t index);
// True when the exporter restarts before making datagram number `index`.
bool RestartsBefore(const NfsimOptions& options, std::int64_t index);

// The text printed for --help.
std::string NfsimUsage();

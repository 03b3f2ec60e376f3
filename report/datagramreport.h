// Turns one decoded datagram into report lines: one packet line per datagram
// in the packet view, one line per NetFlow v5 flow record in the flow view,
// and, when asked for, one per v9 or IPFIX data record with addresses.
#pragma once

#include "netflow/decodedmessage.h"
#include "report/linesink.h"
#include "report/reportview.h"

#include <cstddef>

class DatagramReport {
public:
    // Datagrams longer than this give no line in the packet view and in the
    // v5 flow view; v9 and IPFIX messages may be as long as a datagram can be.
    static constexpr std::size_t kMaxReportedDatagramBytes = 8192;

    // `decodeV9Ipfix` adds v9 and IPFIX datagrams to the flow view.
    explicit DatagramReport(bool decodeV9Ipfix = false) : decodeV9Ipfix_(decodeV9Ipfix) {}

    // Packet view: "version,count,peer" for every datagram (missing header
    // bytes read as zero). Flow view, version 5 with a count below 100 only:
    // "start,end,src:port,dst:port,octets" per record the datagram holds in
    // full, its start and end placed back from the arrival time; v9 and IPFIX
    // as ReportTemplatedFlows says. An error while reporting flows ends this
    // datagram's report quietly; lines already handed to `sink` stay.
    void Report(const netflow::DecodedMessage& message, ReportView view, LineSink& sink) const;

private:
    void ReportFlows(const netflow::DecodedMessage& message, LineSink& sink) const;

    bool decodeV9Ipfix_;
};

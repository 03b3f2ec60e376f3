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

    // `decodeV9Ipfix` adds v9 and IPFIX datagrams to the flow view;
    // `decodeSflow` the flow samples of sFlow v5 datagrams the decoder read.
    explicit DatagramReport(bool decodeV9Ipfix = false, bool decodeSflow = false)
        : decodeV9Ipfix_(decodeV9Ipfix), decodeSflow_(decodeSflow) {}

    // Whether `message` is reported in `view` whatever its length: only the
    // flow view's v9, IPFIX and sFlow decoding takes datagrams over
    // kMaxReportedDatagramBytes.
    bool TakesAnyLength(const netflow::DecodedMessage& message, ReportView view) const;

    // Packet view: "version,count,peer" for every datagram (missing header
    // bytes read as zero). Flow view, version 5 with a count below 100 only:
    // "start,end,src:port,dst:port,octets" per record the datagram holds in
    // full, its start and end placed back from the arrival time; v9 and IPFIX
    // as ReportTemplatedFlows says. A datagram too long for the view gives no
    // line. An error while reporting flows ends this datagram's report and
    // returns false, for the caller to count; lines already handed to `sink`
    // stay.
    bool Report(const netflow::DecodedMessage& message, ReportView view, LineSink& sink) const;

private:
    void ReportFlows(const netflow::DecodedMessage& message, LineSink& sink) const;

    bool decodeV9Ipfix_;
    bool decodeSflow_;
};

// Turns one received datagram into report lines: one packet line per datagram
// in the packet view, one line per NetFlow v5 flow record in the flow view,
// and, when asked for, one per v9 or IPFIX data record with addresses. Keeps
// the v9 and IPFIX templates from one datagram to the next.
#pragma once

#include "report/datetimetext.h"
#include "report/linesink.h"
#include "report/reportview.h"
#include "report/templatedreport.h"

#include <cstdint>
#include <span>
#include <string_view>

class DatagramReport {
public:
    // `text` formats the flows' start and end. `decodeV9Ipfix` adds v9 and
    // IPFIX datagrams to the flow view.
    explicit DatagramReport(DateTimeText text, bool decodeV9Ipfix = false);

    // `peer` is the sender's address text, `t0Ms` the arrival time in ms since
    // the epoch. Packet view: "version,count,peer" for every datagram (missing
    // header bytes read as zero). Flow view, version 5 with a count below 100
    // only: "start,end,src:port,dst:port,octets" per record the datagram holds
    // in full; v9 and IPFIX as TemplatedReport says. An error while reporting flows ends this
    // datagram's report and returns false; lines already handed to `sink` stay.
    bool Report(std::span<const std::uint8_t> datagram, std::string_view peer, ReportView view,
                std::int64_t t0Ms, LineSink& sink);

private:
    void ReportFlows(std::span<const std::uint8_t> datagram, std::string_view peer,
                     std::int64_t t0Ms, LineSink& sink);

    DateTimeText text_;
    bool decodeV9Ipfix_;
    TemplatedReport templated_;
};

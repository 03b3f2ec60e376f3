// Turns one received datagram into report lines: one packet line per datagram
// in the packet view, one line per NetFlow v5 flow record in the flow view.
#pragma once

#include "report/datetimetext.h"
#include "report/linesink.h"
#include "report/reportview.h"

#include <cstdint>
#include <span>
#include <string_view>

class DatagramReport {
public:
    // `text` formats the flows' start and end.
    explicit DatagramReport(DateTimeText text);

    // `peer` is the sender's address text, `t0Ms` the arrival time in ms since
    // the epoch. Packet view: "version,count,peer" for every datagram (missing
    // header bytes read as zero). Flow view, version 5 with a count below 100
    // only: "start,end,src:port,dst:port,octets" per record the datagram holds
    // in full. An error while reporting flows ends this datagram's report
    // quietly; lines already handed to `sink` stay.
    void Report(std::span<const std::uint8_t> datagram, std::string_view peer, ReportView view,
                std::int64_t t0Ms, LineSink& sink);

private:
    void ReportFlows(std::span<const std::uint8_t> datagram, std::int64_t t0Ms, LineSink& sink);

    DateTimeText text_;
};

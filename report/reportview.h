// The two views of the log and their header lines.
#pragma once

#include <string_view>

enum class ReportView {
    Packet, // one line per datagram
    Flow,   // one line per flow record: NetFlow v5, and v9 and IPFIX when asked for
};

constexpr std::string_view HeaderLine(ReportView view) {
    return view == ReportView::Flow ? "time,start,end,source,destination,size"
                                    : "time,version,count,peer";
}

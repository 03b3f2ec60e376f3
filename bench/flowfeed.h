// Flow lines made the way the listener makes them, without a network: nfsim's
// datagrams reported in the flow view, 64 datagrams of 30 flows to a batch,
// with a clock that steps a few milliseconds per datagram. The same seed gives
// the same lines, either compact or as text formatted at once.
#pragma once

#include "netflow/messagedecoder.h"
#include "nfsimgenerator.h"
#include "report/compactbatch.h"
#include "report/datagramreport.h"
#include "report/linebatch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FlowFeed {
public:
    explicit FlowFeed(long long lines);

    // The next batch, false once `lines` lines were made.
    bool NextCompact(CompactLines& batch);
    bool NextText(std::string& batch);

private:
    // Reports datagrams into `sink` for one batch; false when done.
    bool Fill(LineSink& sink);

    long long left_;
    std::uint64_t datagrams_ = 0; // numbered as the listener numbers them
    DateTimeText text_;
    NfsimGenerator generator_{11};
    netflow::MessageDecoder decoder_;
    const netflow::ExporterId exporter_{"127.0.0.1", 2055};
    DatagramReport report_;
    std::int64_t nowMs_ = 1'760'000'000'000;
    std::vector<std::uint8_t> datagram_;
    CompactBatch compact_;
    LineBatch eager_;
};

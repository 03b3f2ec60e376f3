// Decodes datagrams in the order they arrived, as the listener did (one
// decoder for their templates, the exporter checks for their faults), and
// explains any of them as a decode tree with its faults. Used for a kept
// datagram, a capture's, and the command line's dump. One thread.
#pragma once

#include "capture/captureddatagram.h"
#include "decode/decodetree.h"
#include "exporters/exporteraccounting.h"
#include "findings/findingchecks.h"
#include "findings/findinglog.h"
#include "netflow/messagedecoder.h"
#include "report/datetimetext.h"

#include <cstdint>
#include <string>
#include <vector>

// What the summary of a datagram says.
struct DatagramSummary {
    std::uint64_t number = 0; // since the start
    std::int64_t arrivalNs = 0;
    std::string exporter; // "192.0.2.1:2055" ("[2001:db8::1]:2055")
    std::size_t length = 0;
    std::uint16_t version = 0;
};

struct ExplainedDatagram {
    DatagramSummary summary;
    std::vector<std::uint8_t> bytes;
    std::vector<DatagramFault> faults; // in the order found
    std::vector<DecodeNode> tree;      // parents set; move with SetParents
};

class DatagramExplainer {
public:
    explicit DatagramExplainer(DateTimeText timeText);

    // Decodes from here on with the templates and streams of `state` (a
    // listener's, saved before a datagram), as if the datagrams before had
    // been passed; the checks start afresh. Before the first Pass.
    void StartFrom(const netflow::DecoderState& state) { decoder_.Restore(state); }

    // Decodes and checks `datagram`, for what later ones need; returns what
    // the checks found in it (valid until the next call) and, when asked,
    // who sent it.
    const std::vector<DatagramFault>& Pass(const CapturedDatagram& datagram,
                                           std::string* exporter = nullptr);
    // The same, and explains it.
    ExplainedDatagram Explain(const CapturedDatagram& datagram);

private:
    const netflow::DecodedMessage& Decode(const CapturedDatagram& datagram, std::string& exporter);

    DateTimeText timeText_;
    netflow::MessageDecoder decoder_;
    ExporterAccounting accounting_;
    FindingLog log_;
    FindingChecks checks_{log_, accounting_};
    std::vector<DatagramFault> faults_;
};

// The summary's lines ("datagram 3", "arrived 2026-...", "from ...",
// "length 120 bytes", "version 9"), joined by '\n'.
std::string SummaryText(const DatagramSummary& summary, DateTimeText& timeText);

#include "collector/reportconsumer.h"

void ReportConsumer::Consume(const netflow::DecodedMessage& message) {
    // Only the flow view's v9, IPFIX and sFlow decoding takes datagrams of
    // any length.
    if (message.datagram.size() > DatagramReport::kMaxReportedDatagramBytes &&
        !report_.TakesAnyLength(message, view_)) {
        health_.CountOversize();
        return;
    }
    try {
        if (!report_.Report(message, view_, lines_))
            health_.CountReportFailure();
    } catch (...) {
        // A sink that fails on a packet line, which the report lets through.
        health_.CountReportFailure();
    }
}

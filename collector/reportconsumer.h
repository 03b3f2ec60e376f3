// The report among the listener's consumers: each decoded datagram's lines in
// the view chosen at start, handed to the line sink it was given.
#pragma once

#include "collector/listenerhealth.h"
#include "netflow/messageconsumer.h"
#include "report/datagramreport.h"
#include "report/linesink.h"
#include "report/reportview.h"

class ReportConsumer : public netflow::MessageConsumer {
public:
    // `lines` and `health` must outlive the consumer.
    ReportConsumer(ReportView view, bool decodeV9Ipfix, bool decodeSflow, LineSink& lines,
                   ListenerHealthCounters& health)
        : report_(decodeV9Ipfix, decodeSflow), view_(view), lines_(lines), health_(health) {}

    // A datagram too long for the view gives no line and is counted as
    // oversize; a report that fails part way is counted as a report failure
    // and keeps the lines it made.
    void Consume(const netflow::DecodedMessage& message) override;

private:
    DatagramReport report_;
    ReportView view_;
    LineSink& lines_;
    ListenerHealthCounters& health_;
};

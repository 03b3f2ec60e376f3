// The flow view of NetFlow v9 and IPFIX messages: each data record of a
// decoded message that carries a source and a destination address becomes
// one flow line.
#pragma once

#include "netflow/decodedmessage.h"
#include "report/linesink.h"

// Reports the data records of `message` (a v9 or IPFIX one; anything else
// gives nothing). A data set whose template the exporter had not defined
// gives no line; neither do options records nor bytes the datagram lacks.
void ReportTemplatedFlows(const netflow::DecodedMessage& message, LineSink& sink);

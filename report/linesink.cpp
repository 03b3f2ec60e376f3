/*
 * A flow or packet line's text is built in a fresh string, with flow times in the sink's date-time
 * form, then passed to AddLogLine.
 */
#include "report/linesink.h"

#include "report/flowtext.h"

#include <string>

void TextLineSink::AddFlowLine(const ReceivedFlow& flow) {
    std::string line;
    AppendFlowText(line, flow, text_);
    AddLogLine(line);
}

void LineSink::AddPacketLine(std::uint16_t version, std::uint16_t count, std::string_view peer) {
    std::string line;
    AppendPacketText(line, version, count, peer);
    AddLogLine(line);
}

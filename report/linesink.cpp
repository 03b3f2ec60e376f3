#include "report/linesink.h"

#include "report/flowtext.h"

#include <string>

void LineSink::AddFlowLine(const ReceivedFlow& flow, DateTimeText& text) {
    std::string line;
    AppendFlowText(line, flow, text);
    AddLogLine(line);
}

void LineSink::AddPacketLine(std::uint16_t version, std::uint16_t count, std::string_view peer) {
    std::string line;
    AppendPacketText(line, version, count, peer);
    AddLogLine(line);
}

// The text of report lines, without the time column: the one place that
// decides how a flow or a packet line reads.
#pragma once

#include "report/datetimetext.h"
#include "report/receivedflow.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// "start,end,source,destination,size". IPv4 endpoints read "a.b.c.d:port",
// IPv6 ones "[text]:port" with the address in its RFC 5952 form; start and
// end are empty when the flow has no times.
void AppendFlowText(std::string& out, const ReceivedFlow& flow, DateTimeText& text);
// A whole flow line of a log: "<time>,<flow text>" and `lineEnd` ("\n", or CR LF
// as a saved log file holds it), the time column at `timeMs`.
void AppendFlowLine(std::string& out, std::int64_t timeMs, const ReceivedFlow& flow,
                    DateTimeText& text, std::string_view lineEnd);
// Length of that text in UTF-16 units, worked out without making it.
std::size_t FlowTextUtf16Length(const ReceivedFlow& flow, DateTimeText& text);
// One endpoint as a flow line writes it: "a.b.c.d:port" or "[v6]:port".
void AppendEndpointText(std::string& out, const FlowAddress& address, std::uint16_t port);

// "version,count,peer".
void AppendPacketText(std::string& out, std::uint16_t version, std::uint16_t count,
                      std::string_view peer);
std::size_t PacketTextUtf16Length(std::uint16_t version, std::uint16_t count,
                                  std::string_view peer);

// Writes the RFC 5952 text of an IPv6 address (lower-case hex, leading zeros
// dropped, the longest run of two or more zero groups, the first of equal
// runs, as "::"; IPv4-mapped addresses as "::ffff:a.b.c.d") at `out` and
// returns its end; `out` needs room for 40 bytes.
char* WriteIPv6(char* out, const std::uint8_t* sixteenWireBytes);
std::string IPv6ToStr(const std::uint8_t* sixteenWireBytes);

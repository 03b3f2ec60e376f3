// A datagram the listener kept (capture/capturekeeper.h), found by its
// number and explained with the templates and checks of the kept datagrams
// before it.
#pragma once

#include "capture/capturekeeper.h"
#include "decode/datagramexplainer.h"
#include "report/datetimetext.h"

#include <cstdint>
#include <optional>
#include <string>

// Nothing when datagram `number` is not kept (any more).
std::optional<ExplainedDatagram> ExplainKept(const CaptureKeeper& keeper, std::uint64_t number,
                                             DateTimeText timeText);

// The number of the nearest kept datagram after `number` (`forward`) or
// before it, sent by `exporter` ("192.0.2.1:2055"), in which the checks found
// anything; 0 when there is none.
std::uint64_t NearestFaultyKept(const CaptureKeeper& keeper, std::uint64_t number, bool forward,
                                const std::string& exporter);

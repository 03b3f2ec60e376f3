// A datagram the listener kept (capture/capturekeeper.h), found by its
// number and explained with the templates and checks of the kept datagrams
// before it.
#pragma once

#include "capture/capturekeeper.h"
#include "decode/datagramexplainer.h"
#include "report/datetimetext.h"

#include <cstdint>
#include <optional>

// Nothing when datagram `number` is not kept (any more).
std::optional<ExplainedDatagram> ExplainKept(const CaptureKeeper& keeper, std::uint64_t number,
                                             DateTimeText timeText);

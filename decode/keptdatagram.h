// A datagram the listener kept (capture/capturekeeper.h), found by its
// number and explained with the templates and checks of the kept datagrams
// before it.
#pragma once

#include "capture/capturekeeper.h"
#include "decode/datagramexplainer.h"
#include "findings/faultindex.h"
#include "report/datetimetext.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Chunks read before the one holding the datagram explained, for the
// checks' history.
inline constexpr std::size_t kWarmUpChunks = 1;

// Nothing when datagram `number` is not kept (any more). Decodes from the
// decoder state the keeper saved with a chunk (the templates the listener
// had then) rather than from the ring's start: a fixed amount of work
// however much is kept. The checks see the datagrams of kWarmUpChunks
// chunks before, not all: a stream's history before them is not judged.
std::optional<ExplainedDatagram> ExplainKept(const CaptureKeeper& keeper, std::uint64_t number,
                                             DateTimeText timeText);

// The number of the nearest kept datagram after `number` (`forward`) or
// before it, sent by `exporter` ("192.0.2.1:2055"), in which the checks found
// anything, as the listener noted it in `faults`; 0 when there is none.
// Decodes nothing.
std::uint64_t NearestFaultyKept(const FaultIndex& faults, const CaptureKeeper& keeper,
                                std::uint64_t number, bool forward, const std::string& exporter);

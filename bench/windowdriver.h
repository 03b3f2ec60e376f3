// Small helpers that drive the main window from a benchmark.
#pragma once

#include <functional>

class TForm1;

// Lines in the log pane below its header line.
long long LogLinesBelowHeader(const TForm1& form);

// Runs the event loop until `done` or until `timeoutMs` passed; tells which.
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs);

// Ticks or clears the start box and runs its handler as a click would,
// without the error box: a failure comes back as the exception.
void SetListening(TForm1& form, bool on);

// Shows the window, picks 127.0.0.1 and `port`, ticks the flow view (and the
// v9/IPFIX decoding when asked) and starts listening; false, having said why
// on standard error, when it cannot bind.
bool ListenInFlowView(TForm1& form, int port, bool decodeV9Ipfix = false);

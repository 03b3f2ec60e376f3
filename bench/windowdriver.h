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

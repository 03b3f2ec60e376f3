/*
 * Dumps the decode trees of the selected datagrams straight to `out` and turns the outcome into an
 * exit status.
 */
#include "main/dumpcommand.h"

#include "decode/capturedump.h"
#include "main/commandline.h"

int RunDump(CaptureReader& reader, const DatagramSelection& selection, std::FILE* out,
            std::FILE* err) {
    CaptureDumpOutcome outcome;
    // Any exception from reading or decoding ends the dump with its message on `err`; text already
    // written stays.
    try {
        outcome =
            DumpCapture(reader, selection, DateTimeText::System(), [out](std::string_view text) {
                std::fwrite(text.data(), 1, text.size(), out);
            });
    } catch (const std::exception& error) {
        std::fprintf(err, "%s\n", error.what());
        return kExitCaptureFailed;
    }
    // Dumped text is flushed before any message about missing datagrams is written.
    std::fflush(out);
    // A selection past the end is reported only after the datagrams that exist were dumped: asking
    // for 12 from a capture of 10 dumps 10, then fails as bad usage.
    if (outcome.datagrams < selection.Last()) {
        std::fprintf(err, "trevanix: datagram %s is not in the capture, which holds %llu\n",
                     selection.AboveText(outcome.datagrams).c_str(),
                     static_cast<unsigned long long>(outcome.datagrams));
        return kExitBadUsage;
    }
    return kExitRead;
}

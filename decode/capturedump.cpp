/*
 * Writes the decode trees of the chosen datagrams of a capture to `write` as text, one block per
 * chosen datagram. Datagrams are numbered from 1 in read order. Those not chosen still pass
 * through the same explainer, so that its decoder state carries on. Reading stops after the last
 * chosen number or at the capture's end.
 */
#include "decode/capturedump.h"

#include "decode/datagramexplainer.h"

#include <string>

CaptureDumpOutcome DumpCapture(CaptureReader& reader, const DatagramSelection& selection,
                               DateTimeText timeText,
                               const std::function<void(std::string_view text)>& write) {
    DatagramExplainer explainer(timeText);
    CaptureDumpOutcome outcome;
    const std::uint64_t last = selection.Last();
    CapturedDatagram datagram;
    while (outcome.datagrams < last && reader.Next(datagram)) {
        datagram.number = ++outcome.datagrams;
        if (!selection.Contains(datagram.number)) {
            explainer.Pass(datagram);
            continue;
        }
        const ExplainedDatagram e = explainer.Explain(datagram);
        std::string text;
        std::string summary = SummaryText(e.summary, timeText);
        std::size_t start = 0;
        // Each summary line gets a "# " prefix; `<=` also emits the part after the last newline.
        // For example, "a\nb" (size 3) gives "# a" (end 1), then "# b" (find gives npos, clamped
        // to 3). Then start is 4 and the loop ends.
        while (start <= summary.size()) {
            const std::size_t end = std::min(summary.find('\n', start), summary.size());
            text += "# " + summary.substr(start, end - start) + '\n';
            start = end + 1;
        }
        text += DecodeTreeText(e.tree);
        text += '\n';
        write(text);
        ++outcome.written;
    }
    return outcome;
}

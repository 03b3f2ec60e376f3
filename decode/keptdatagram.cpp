#include "decode/keptdatagram.h"

#include "netflow/messagedecoder.h"

#include <vector>

std::optional<ExplainedDatagram> ExplainKept(const CaptureKeeper& keeper, std::uint64_t number,
                                             DateTimeText timeText) {
    std::optional<ExplainedDatagram> found;
    if (number == 0)
        return found;
    std::optional<DatagramExplainer> explainer;
    const auto each = [&](const CapturedDatagram& datagram) {
        if (found || datagram.number > number)
            return;
        if (datagram.number == number)
            found = explainer->Explain(datagram);
        else
            explainer->Pass(datagram);
    };
    // From the templates the listener had at the start of a chunk before the
    // datagram's: the chunk before warms up the checks' history (sequence
    // numbers, clocks) for the streams it holds.
    keeper.ForEachNear(
        number, kWarmUpChunks,
        [&](const std::shared_ptr<const netflow::DecoderState>& state) {
            explainer.emplace(timeText);
            if (state)
                explainer->StartFrom(*state);
        },
        each);
    if (!found && explainer) {
        // Numbers that did not grow in the order kept: every datagram.
        explainer.emplace(std::move(timeText));
        keeper.ForEach(each);
    }
    if (found)
        SetParents(found->tree);
    return found;
}

std::uint64_t NearestFaultyKept(const FaultIndex& faults, const CaptureKeeper& keeper,
                                std::uint64_t number, bool forward, const std::string& exporter) {
    const std::vector<FaultIndex::Range> kept = keeper.KeptRanges();
    return faults.Nearest(exporter, number, forward, kept);
}

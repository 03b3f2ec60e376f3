#include "decode/keptdatagram.h"

std::optional<ExplainedDatagram> ExplainKept(const CaptureKeeper& keeper, std::uint64_t number,
                                             DateTimeText timeText) {
    std::optional<ExplainedDatagram> found;
    if (number == 0)
        return found;
    DatagramExplainer explainer(std::move(timeText));
    keeper.ForEach([&](const CapturedDatagram& datagram) {
        if (found || datagram.number > number)
            return;
        if (datagram.number == number)
            found = explainer.Explain(datagram);
        else
            explainer.Pass(datagram);
    });
    if (found)
        SetParents(found->tree);
    return found;
}

#include "decode/keptdatagram.h"

#include <QTimeZone>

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

std::uint64_t NearestFaultyKept(const CaptureKeeper& keeper, std::uint64_t number, bool forward,
                                const std::string& exporter) {
    // The checks need every datagram before in order, so the ring is read
    // from its start either way.
    DatagramExplainer explainer(DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
    std::uint64_t found = 0;
    std::string sender;
    keeper.ForEach([&](const CapturedDatagram& datagram) {
        if (forward && found != 0)
            return;
        const bool faulty = !explainer.Pass(datagram, &sender).empty();
        if (!faulty || sender != exporter || datagram.number == 0)
            return;
        if (forward ? datagram.number > number : datagram.number < number)
            found = datagram.number;
    });
    return found;
}

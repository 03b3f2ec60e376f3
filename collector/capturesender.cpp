#include "collector/capturesender.h"

#include "collector/udpsender.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits until `when`, in steps short enough to notice a cancel; false when
// cancelled.
bool WaitUntil(SteadyClock::time_point when, const std::atomic<bool>& cancel) {
    constexpr auto kStep = std::chrono::milliseconds(100);
    while (SteadyClock::now() < when) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        std::this_thread::sleep_until(std::min(when, SteadyClock::now() + kStep));
    }
    return !cancel.load(std::memory_order_relaxed);
}

using ExporterKey = std::tuple<bool, std::array<std::uint8_t, 16>, std::uint16_t>;

} // namespace

bool IsFlowDatagram(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < 4)
        return false;
    const unsigned version = unsigned(datagram[0]) << 8 | datagram[1];
    const bool sflow5 = version == 0 && datagram[2] == 0 && datagram[3] == 5;
    return version == 5 || version == 9 || version == 10 || sflow5;
}

SendOutcome SendCapture(const QString& path, const Endpoint& target, SendPace pace,
                        std::uint64_t passes, const std::atomic<bool>& cancel,
                        const std::function<void(const SendProgress&)>& onSent) {
    SendOutcome outcome;
    SendProgress& progress = outcome.progress;
    std::map<ExporterKey, std::unique_ptr<UdpSender>> senders;
    try {
        for (progress.pass = 1; progress.pass <= passes; ++progress.pass) {
            CaptureReader reader(path);
            CapturedDatagram datagram;
            const SteadyClock::time_point start = SteadyClock::now();
            std::optional<std::int64_t> firstNs;
            std::uint64_t inPass = 0;
            while (reader.Next(datagram)) {
                if (!IsFlowDatagram(datagram.payload)) {
                    ++progress.skipped;
                    continue;
                }
                // Each datagram at its time from the pass's start.
                SteadyClock::duration due{};
                if (pace.rate) {
                    if (*pace.rate > 0)
                        due = std::chrono::duration_cast<SteadyClock::duration>(
                            std::chrono::duration<double>(double(inPass) / *pace.rate));
                } else {
                    if (!firstNs)
                        firstNs = datagram.arrivalNs;
                    due = std::chrono::duration_cast<SteadyClock::duration>(
                        std::chrono::duration<double, std::nano>(
                            double(datagram.arrivalNs - *firstNs) / pace.speed));
                }
                if (!WaitUntil(start + due, cancel)) {
                    outcome.cancelled = true;
                    break;
                }
                const ExporterKey key{datagram.ends.ipv6, datagram.ends.source,
                                      datagram.ends.sourcePort};
                std::unique_ptr<UdpSender>& sender = senders[key];
                if (!sender)
                    sender = std::make_unique<UdpSender>(target);
                progress.sockets = senders.size();
                if (const int error = sender->Send(datagram.payload); error != 0) {
                    outcome.error =
                        "Could not send to " + target.Text() + ": " + SendErrorText(error);
                    break;
                }
                ++progress.datagrams;
                ++inPass;
                if (onSent)
                    onSent(progress);
            }
            outcome.counts = reader.Counts();
            if (outcome.cancelled || !outcome.error.empty())
                break;
        }
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    progress.pass = std::min(progress.pass, passes);
    return outcome;
}

#include "collector/capturesender.h"

#include "collector/udpsender.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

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

// Datagrams already due from one exporter's socket, copied out of the reader,
// to go in one system call; sent before another socket's so that the
// collector gets them in the capture's order.
class DueBatch {
public:
    static constexpr std::size_t kMost = 64;

    bool Empty() const { return ends_.empty(); }
    bool Takes(const UdpSender* sender) const {
        return Empty() || (sender == sender_ && ends_.size() < kMost);
    }
    void Add(UdpSender* sender, std::span<const std::uint8_t> datagram) {
        sender_ = sender;
        bytes_.insert(bytes_.end(), datagram.begin(), datagram.end());
        ends_.push_back(bytes_.size());
    }
    // Sends and empties the batch.
    UdpSender::Sent Send() {
        datagrams_.clear();
        std::size_t begin = 0;
        for (const std::size_t end : ends_) {
            datagrams_.emplace_back(bytes_.data() + begin, end - begin);
            begin = end;
        }
        const UdpSender::Sent sent = sender_->SendAll(datagrams_);
        bytes_.clear();
        ends_.clear();
        return sent;
    }

private:
    UdpSender* sender_ = nullptr;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> ends_;
    std::vector<std::span<const std::uint8_t>> datagrams_; // kept for its room
};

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
    ExporterKey lastKey;
    UdpSender* lastSender = nullptr;
    DueBatch batch;
    // False when a send failed.
    const auto sendBatch = [&] {
        if (batch.Empty())
            return true;
        const UdpSender::Sent sent = batch.Send();
        for (std::size_t i = 0; i < sent.datagrams; ++i) {
            ++progress.datagrams;
            if (onSent)
                onSent(progress);
        }
        if (sent.error == 0)
            return true;
        outcome.error = "Could not send to " + target.Text() + ": " + SendErrorText(sent.error);
        return false;
    };
    // A target that refused the last datagrams tells it after the last send,
    // which may have carried all of them.
    const auto refusedAtEnd = [&] {
        for (const auto& [key, sender] : senders) {
            if (const int error = sender->TakePendingError(); error != 0) {
                outcome.error = "Could not send to " + target.Text() + ": " + SendErrorText(error);
                return;
            }
        }
    };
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
                // What is due goes out before a wait; one waited for goes
                // out at once. Without a pace nothing waits, and the clock
                // is not read for each datagram.
                const bool unpaced = pace.rate && *pace.rate <= 0;
                const bool waits = !unpaced && SteadyClock::now() < start + due;
                if (waits && !sendBatch())
                    break;
                if (cancel.load(std::memory_order_relaxed) ||
                    (waits && !WaitUntil(start + due, cancel))) {
                    outcome.cancelled = true;
                    break;
                }
                const ExporterKey key{datagram.ends.ipv6, datagram.ends.source,
                                      datagram.ends.sourcePort};
                // A capture's datagrams mostly come from the exporter before.
                if (!lastSender || key != lastKey) {
                    std::unique_ptr<UdpSender>& sender = senders[key];
                    if (!sender)
                        sender = std::make_unique<UdpSender>(target);
                    lastKey = key;
                    lastSender = sender.get();
                }
                progress.sockets = senders.size();
                if (!batch.Takes(lastSender) && !sendBatch())
                    break;
                batch.Add(lastSender, datagram.payload);
                ++inPass;
                if (waits && !sendBatch())
                    break;
            }
            if (outcome.error.empty() && !outcome.cancelled && sendBatch())
                refusedAtEnd();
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

/*
 * Puts three listeners for the stream ladder behind LadderTarget's Start, Stop and Lines: the main
 * window driven through its own widgets, the collector writing into a log that only counts lines,
 * and a bare socket drained on a separate thread that sums record counts from datagram headers.
 * The factories at the end return each one as a LadderTarget, so callers never see the concrete
 * type.
 */
#include "laddertargets.h"

#include "collector/collectorcontrol.h"
#include "collector/udpsocket.h"
#include "main/tform1.h"
#include "main/wholenumberspinbox.h"
#include "report/log.h"
#include "windowdriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class WindowTarget : public LadderTarget {
public:
    WindowTarget(const std::string& address, int port, const QString& settingsDir,
                 bool decodeV9Ipfix)
        : form_(QDir(settingsDir).filePath(QStringLiteral("bench-settings.ini")), [] {
              return std::vector<std::string>{"127.0.0.1", "::1"};
          }) {
        form_.show();
        form_.ComboBox1->setCurrentIndex(
            form_.ComboBox1->findText(QString::fromStdString(address)));
        form_.JvSpinEdit1->setValue(port);
        form_.CheckBox2->setChecked(true); // flow view
        form_.DecodeV9Ipfix1->setChecked(decodeV9Ipfix);
    }
    void Start() override { SetListening(form_, true); }
    void Stop() override { SetListening(form_, false); }
    long long Lines() const override { return LogLinesBelowHeader(form_); }

private:
    TForm1 form_;
};

// Keeps no text, only the number of lines.
class CountingLog : public Log {
public:
    void Clear() override { lines_ = 0; }
    void AppendLines(std::string_view lines) override {
        // Counts newline characters, so a trailing piece without a newline adds nothing.
        lines_ += std::count(lines.begin(), lines.end(), '\n');
    }
    void AppendCompact(const CompactLines& lines) override {
        lines_ += static_cast<long long>(lines.lineCount);
    }
    long long Lines() const { return lines_; }

private:
    long long lines_ = 0;
};

class CollectorTarget : public LadderTarget {
public:
    CollectorTarget(const std::string& address, int port)
        : address_(address), port_(port), collector_(log_) {}
    void Start() override { collector_.Start(address_, port_, ReportView::Flow); }
    void Stop() override { collector_.Stop(); }
    // Subtracts one for the header line and clamps at zero when nothing has been logged yet.
    long long Lines() const override { return std::max(0LL, log_.Lines() - 1); }

private:
    std::string address_;
    int port_;
    CountingLog log_;
    CollectorControl collector_;
};

class BareDrainTarget : public LadderTarget {
public:
    BareDrainTarget(const std::string& address, int port) : address_(address), port_(port) {}
    ~BareDrainTarget() override { Stop(); }
    void Start() override {
        // Stopping first means a second Start joins the old thread and frees the old socket before
        // binding again, and the record count starts over at zero.
        Stop();
        records_ = 0;
        socket_ = std::make_unique<UdpSocket>();
        socket_->Bind(address_, static_cast<std::uint16_t>(port_));
        stop_ = false;
        thread_ = std::thread([this] { Drain(); });
    }
    void Stop() override {
        // Returns at once when no socket exists, so the destructor after an explicit Stop does
        // nothing. Otherwise it sets stop_, wakes the blocked wait and joins the thread before
        // freeing the socket, so the drain loop never uses a freed socket.
        if (!socket_)
            return;
        stop_ = true;
        socket_->Wake();
        thread_.join();
        socket_.reset();
    }
    long long Lines() const override { return records_.load(); }

private:
    void Drain() {
        const UdpSocket::DatagramCallback count = [this](std::span<const std::uint8_t> datagram,
                                                         const DatagramSender&) {
            // Header bytes 2 and 3 are read as a big-endian count, so 0x00 0x1E adds 30; datagrams
            // shorter than four bytes add nothing.
            if (datagram.size() >= 4)
                records_.fetch_add(datagram[2] << 8 | datagram[3], std::memory_order_relaxed);
        };
        // Each wait lasts at most one second, so stop_ is checked again after every timeout. A
        // full batch means more may already be queued, so receiving repeats until a batch comes
        // back short.
        while (!stop_) {
            if (socket_->Wait(1000) != UdpSocket::WaitResult::Readable)
                continue;
            while (socket_->ReceiveWaiting(count) == UdpSocket::kBatchSize && !stop_) {
            }
        }
    }

    std::string address_;
    int port_;
    std::unique_ptr<UdpSocket> socket_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> records_{0};
};

} // namespace

std::unique_ptr<LadderTarget> MakeBareDrainTarget(const std::string& address, int port) {
    return std::make_unique<BareDrainTarget>(address, port);
}

std::unique_ptr<LadderTarget> MakeWindowTarget(const std::string& address, int port,
                                               const QString& settingsDir, bool decodeV9Ipfix) {
    return std::make_unique<WindowTarget>(address, port, settingsDir, decodeV9Ipfix);
}

std::unique_ptr<LadderTarget> MakeCollectorTarget(const std::string& address, int port) {
    return std::make_unique<CollectorTarget>(address, port);
}

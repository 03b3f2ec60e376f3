// Interop with a real exporter and an independent decoder: a committed
// capture of loopback traffic is replayed through softflowd (and, through
// nfcapd, by nfreplay) as NetFlow v5 to the collector on 127.0.0.1. tcpdump
// captures the exported datagrams, tshark decodes them, and every flow that
// tshark sees must be a line of the flow view with the same addresses,
// ports and bytes, and with start and end where tshark's uptimes put them.
//
// Needs root (for tcpdump) and softflowd, tcpdump, tshark and nfdump; the
// test is skipped without them unless TREVANIX_REQUIRE_INTEROP=1 is set.
#include "collector/collectorcontrol.h"
#include "report/memorylog.h"
#include "support/loopback.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNowMs = 1700000000000; // 2023-11-14 22:13:20 UTC
const QString kTraffic = QStringLiteral(TREVANIX_HARDENING_DATA "/loopback-traffic.pcap");

QString Tool(const char* name) {
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    return found.isEmpty() ? QStandardPaths::findExecutable(
                                 QString::fromLatin1(name),
                                 {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")})
                           : found;
}

bool Required() {
    return qEnvironmentVariable("TREVANIX_REQUIRE_INTEROP") == QStringLiteral("1");
}

// Empty when everything needed is there, else what is missing.
std::string Missing() {
    std::string missing;
    for (const char* tool : {"softflowd", "softflowctl", "tcpdump", "tshark", "nfcapd", "nfreplay"})
        if (Tool(tool).isEmpty())
            missing += std::string(" ") + tool;
    if (geteuid() != 0)
        missing += " root (for tcpdump)";
    return missing;
}

// Runs a program to its end, at most `limit`; returns its standard output.
QByteArray RunTool(const QString& program, const QStringList& arguments,
                   std::chrono::milliseconds limit = 30s) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not finish";
    }
    return process.readAllStandardOutput();
}

// tcpdump on the loopback interface for the UDP datagrams to one port.
class LoopbackCapture {
public:
    LoopbackCapture(const QString& file, int port) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(Tool("tcpdump"), {"-i", "lo", "--immediate-mode", "-B", "16384", "-U", "-w",
                                         file, "udp", "and", "dst", "port", QString::number(port)});
        // It captures once it says so.
        ready_ = QTest::qWaitFor(
                     [&] {
                         process_.waitForReadyRead(10);
                         output_ += process_.readAll();
                         return output_.contains("listening on") ||
                                process_.state() == QProcess::NotRunning;
                     },
                     10000) &&
                 process_.state() == QProcess::Running;
    }
    ~LoopbackCapture() { Stop(); }

    bool Ready() const { return ready_; }
    const QByteArray& Output() const { return output_; }

    // Ends the capture; the caller waits until what it needs is in the file.
    void Stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished();
        output_ += process_.readAll();
    }

private:
    QProcess process_;
    QByteArray output_;
    bool ready_ = false;
};

// softflowd reading a capture file and exporting its flows as NetFlow v5.
// With -a its clock follows the capture's; it reads on only while its control
// socket is being talked to, so it is asked for statistics until it ends.
void ExportWithSoftflowd(const QString& capture, int port, const QString& folder) {
    const QString control = folder + QStringLiteral("/softflowd.ctl");
    QProcess softflowd;
    softflowd.setProcessChannelMode(QProcess::MergedChannels);
    softflowd.start(Tool("softflowd"), {"-d", "-a", "-r", capture, "-v", "5", "-n",
                                        QStringLiteral("127.0.0.1:%1").arg(port), "-p",
                                        folder + QStringLiteral("/softflowd.pid"), "-c", control});
    ASSERT_TRUE(softflowd.waitForStarted());
    for (int i = 0; i < 300 && !softflowd.waitForFinished(100); ++i) {
        if (QFile::exists(control))
            RunTool(Tool("softflowctl"), {"-c", control, "statistics"}, 5s);
    }
    if (softflowd.state() != QProcess::NotRunning) {
        softflowd.kill();
        softflowd.waitForFinished();
        FAIL() << "softflowd did not finish: " << softflowd.readAll().toStdString();
    }
    EXPECT_EQ(softflowd.exitCode(), 0) << softflowd.readAll().toStdString();
}

// Datagrams waiting in the receive queue of the UDP socket bound to
// 127.0.0.1:port, as the kernel lists them; -1 when there is no such socket.
long long ReceiveQueueBytes(int port) {
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QString local =
        QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && QString::fromLatin1(fields[1]) == local)
            return fields[4].split(':').value(1).toLongLong(nullptr, 16);
    }
    return -1;
}

// A datagram no exporter sends: not NetFlow v5, so it gives no flow line and
// tshark's filter leaves it out. Sent after an export, its arrival in the
// capture and at the collector means everything before it is there too.
constexpr char kEndMarkerText[] = "\0\0trevanix end of export";
const QByteArray kEndMarker(kEndMarkerText, sizeof kEndMarkerText - 1);

struct Flow {
    std::int64_t uptimeMs, firstMs, lastMs;
    std::string source, destination, octets;
};

// tshark's "123.456000000" seconds as milliseconds.
std::int64_t Milliseconds(const QString& seconds) {
    const QStringList parts = seconds.split(u'.');
    const QString fraction = (parts.value(1) + QStringLiteral("000")).left(3);
    return parts.value(0).toLongLong() * 1000 + fraction.toLongLong();
}

// Every v5 flow record in the capture, in order, as tshark decodes it.
std::vector<Flow> DecodeWithTshark(const QString& capture, int port) {
    const QByteArray out =
        RunTool(Tool("tshark"), {"-r", capture,
                                 "-d", QStringLiteral("udp.port==%1,cflow").arg(port),
                                 "-Y", "cflow.version == 5",
                                 "-T", "fields",
                                 "-E", "occurrence=a",
                                 "-E", "aggregator=;",
                                 "-e", "cflow.sysuptime",
                                 "-e", "cflow.srcaddr",
                                 "-e", "cflow.srcport",
                                 "-e", "cflow.dstaddr",
                                 "-e", "cflow.dstport",
                                 "-e", "cflow.octets",
                                 "-e", "cflow.timestart",
                                 "-e", "cflow.timeend"});
    std::vector<Flow> flows;
    for (const QString& line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList columns = line.split(u'\t');
        if (columns.size() != 8) {
            ADD_FAILURE() << "unexpected tshark line: " << line.toStdString();
            continue;
        }
        std::vector<QStringList> lists;
        for (const QString& column : columns.mid(1))
            lists.push_back(column.split(u';'));
        for (const QStringList& list : lists)
            EXPECT_EQ(list.size(), lists[0].size()) << line.toStdString();
        for (qsizetype i = 0; i < lists[0].size(); ++i) {
            flows.push_back({Milliseconds(columns[0]), Milliseconds(lists[5].value(i)),
                             Milliseconds(lists[6].value(i)),
                             (lists[0].value(i) + u':' + lists[1].value(i)).toStdString(),
                             (lists[2].value(i) + u':' + lists[3].value(i)).toStdString(),
                             lists[4].value(i).toStdString()});
        }
    }
    return flows;
}

// The instant a UTC date-time text of the log stands for, in ms.
std::int64_t InstantOf(const std::string& text) {
    const QDateTime time =
        QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-dd H:mm:ss"));
    EXPECT_TRUE(time.isValid()) << text;
    return QDateTime(time.date(), time.time(), QTimeZone::utc()).toMSecsSinceEpoch();
}

// Checks that the flow lines of the log are the flows tshark decoded, in order.
void ExpectSameFlows(const std::vector<Flow>& flows, const std::vector<std::string>& log) {
    ASSERT_EQ(log.size(), flows.size() + 1);
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const Flow& flow = flows[i];
        SCOPED_TRACE(log[i + 1]);
        const QStringList fields = QString::fromStdString(log[i + 1]).split(u',');
        ASSERT_EQ(fields.size(), 6);
        EXPECT_EQ(fields[0].toStdString(), "2023-11-14 22:13:20");
        EXPECT_EQ(fields[3].toStdString(), flow.source);
        EXPECT_EQ(fields[4].toStdString(), flow.destination);
        EXPECT_EQ(fields[5].toStdString(), flow.octets);
        // Start and end lie where the uptimes say, before the arrival; the
        // text keeps whole seconds.
        ASSERT_LE(flow.firstMs, flow.lastMs);
        ASSERT_LE(flow.lastMs, flow.uptimeMs);
        const std::int64_t start = kNowMs - (flow.uptimeMs - flow.firstMs);
        const std::int64_t end = kNowMs - (flow.uptimeMs - flow.lastMs);
        const std::int64_t shownStart = InstantOf(fields[1].toStdString());
        const std::int64_t shownEnd = InstantOf(fields[2].toStdString());
        EXPECT_TRUE(shownStart <= start && start < shownStart + 1000) << start;
        EXPECT_TRUE(shownEnd <= end && end < shownEnd + 1000) << end;
    }
}

class Interop : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = Missing();
        if (!missing.empty()) {
            if (Required())
                FAIL() << "missing:" << missing;
            GTEST_SKIP() << "missing:" << missing;
        }
        ASSERT_TRUE(folder.isValid());
        control.Start(
            "127.0.0.1", 0, ReportView::Flow,
            [this](std::span<const std::uint8_t> datagram, std::string_view peer, LineSink& lines) {
                if (QByteArray::fromRawData(reinterpret_cast<const char*>(datagram.data()),
                                            static_cast<qsizetype>(datagram.size())) == kEndMarker)
                    markerHandled = true;
                control.ReportDatagram(datagram, peer, lines);
            });
        ASSERT_TRUE(control.IsListening());
        port = control.LocalPort();
    }

    QString Path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    // Captures what `exporter` sends to the collector and checks it against
    // the collector's log.
    template <typename Exporter> void ExpectEveryExportedFlowLogged(Exporter exporter) {
        const QString capture = Path("exported.pcap");
        std::vector<Flow> flows;
        {
            LoopbackCapture tcpdump(capture, port);
            ASSERT_TRUE(tcpdump.Ready()) << tcpdump.Output().toStdString();
            exporter();
            ASSERT_TRUE(LoopbackSender(port).Send(
                std::string_view(kEndMarker.constData(), kEndMarker.size())));
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    QFile file(capture);
                    return markerHandled && file.open(QIODevice::ReadOnly) &&
                           file.readAll().contains(kEndMarker);
                },
                10000));
            tcpdump.Stop();
            EXPECT_FALSE(tcpdump.Output().contains("\n0 packets captured"));
            EXPECT_TRUE(tcpdump.Output().contains("\n0 packets dropped by kernel"))
                << tcpdump.Output().toStdString();
            flows = DecodeWithTshark(capture, port);
        }
        // A few hundred flows, as the traffic holds.
        EXPECT_GE(flows.size(), 300u);
        // The listener took the marker after every exported datagram, and
        // stopping appends every line it made.
        control.Stop();
        ExpectSameFlows(flows, log.Lines());
    }

    QTemporaryDir folder;
    MemoryLog log;
    CollectorControl control{log, [] { return kNowMs; },
                             DateTimeText(DateTimeSettings{}, QTimeZone::utc())};
    int port = 0;
    std::atomic<bool> markerHandled{false};
};

TEST_F(Interop, SoftflowdFlowsAreLoggedAsTsharkDecodesThem) {
    ExpectEveryExportedFlowLogged([&] { ExportWithSoftflowd(kTraffic, port, folder.path()); });
}

TEST_F(Interop, NfreplayFlowsAreLoggedAsTsharkDecodesThem) {
    // nfcapd collects softflowd's export into a file that nfreplay then sends.
    const QString files = Path("nfcapd");
    ASSERT_TRUE(QDir().mkdir(files));
    const int collectorPort = FreeLoopbackPort();
    ASSERT_GT(collectorPort, 0);
    QProcess nfcapd;
    nfcapd.setProcessChannelMode(QProcess::MergedChannels);
    nfcapd.start(Tool("nfcapd"),
                 {"-l", files, "-b", "127.0.0.1", "-p", QString::number(collectorPort)});
    ASSERT_TRUE(nfcapd.waitForStarted());
    ASSERT_FALSE(nfcapd.waitForFinished(1000)) << nfcapd.readAll().toStdString();
    ExportWithSoftflowd(kTraffic, collectorPort, folder.path());
    // softflowd has ended, so all it sent is queued at nfcapd's socket.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReceiveQueueBytes(collectorPort) == 0; }, 10000));
    nfcapd.terminate();
    ASSERT_TRUE(nfcapd.waitForFinished(10000));
    const QStringList made = QDir(files).entryList({QStringLiteral("nfcapd.*")}, QDir::Files);
    ASSERT_EQ(made.size(), 1) << nfcapd.readAll().toStdString();

    ExpectEveryExportedFlowLogged([&] {
        RunTool(Tool("nfreplay"), {"-r", files + u'/' + made[0], "-H", "127.0.0.1", "-4", "-p",
                                   QString::number(port), "-v", "5", "-d", "1000"});
    });
}

} // namespace

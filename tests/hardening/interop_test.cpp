// Interop with a real exporter and an independent decoder: a committed
// capture of loopback traffic is replayed through softflowd (and, through
// nfcapd, by nfreplay) as NetFlow v5 to the collector on 127.0.0.1. tcpdump
// captures the exported datagrams, tshark decodes them, and every flow that
// tshark sees must be a line of the flow view with the same addresses,
// ports and bytes, and with start and end where tshark's uptimes put them.
// The same for NetFlow v9 and IPFIX with IPv4 and IPv6 flows, with start and
// end where the program's time rules put tshark's time fields.
//
// Needs root (for tcpdump) and softflowd, tcpdump, tshark and nfdump; the
// test is skipped without them unless TREVANIX_REQUIRE_INTEROP=1 is set.
#include "collector/collectorcontrol.h"
#include "findings/findingtext.h"
#include "report/memorylog.h"
#include "support/loopback.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNowMs = 1700000000000; // 2023-11-14 22:13:20 UTC
const QString kTraffic = QStringLiteral(TREVANIX_HARDENING_DATA "/loopback-traffic.pcap");
// IPv4 and IPv6 conversations, for the exports that carry both.
const QString kMixedTraffic = QStringLiteral(TREVANIX_HARDENING_DATA "/mixed-traffic.pcap");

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

// softflowd reading a capture file and exporting its flows, as NetFlow v5
// unless `exportOptions` say otherwise. With -a its clock follows the
// capture's; it reads on only while its control socket is being talked to,
// so it is asked for statistics until it ends.
void ExportWithSoftflowd(const QString& capture, int port, const QString& folder,
                         const QStringList& exportOptions = {"-v", "5"}) {
    const QString control = folder + QStringLiteral("/softflowd.ctl");
    QProcess softflowd;
    softflowd.setProcessChannelMode(QProcess::MergedChannels);
    softflowd.start(Tool("softflowd"),
                    QStringList{"-d", "-a", "-r", capture} + exportOptions +
                        QStringList{"-n", QStringLiteral("127.0.0.1:%1").arg(port), "-p",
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

// A datagram no exporter sends: version 0, so it gives no flow line and the
// decoders below leave it out. Sent after an export, its arrival in the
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

// A v9 or IPFIX flow as tshark decodes it, with start and end where the
// program's time rules put tshark's time fields.
struct TemplatedFlow {
    QString source, destination; // address as tshark writes it
    int sourcePort = 0, destinationPort = 0;
    std::string octets;
    std::int64_t startMs = 0, endMs = 0;
};

// tshark's "Nov 14, 2023 22:13:20.057626999 UTC" in ms, or nothing.
std::optional<std::int64_t> DateMs(const QString& text) {
    QString simple = text.simplified();
    if (!simple.endsWith(QStringLiteral(" UTC")))
        return std::nullopt;
    simple.chop(4);
    const qsizetype dot = simple.lastIndexOf(u'.');
    if (dot >= 0)
        simple = simple.left(dot + 4); // milliseconds, truncated
    const QDateTime time =
        QDateTime::fromString(simple, QStringLiteral("MMM d, yyyy HH:mm:ss.zzz"));
    if (!time.isValid())
        return std::nullopt;
    return QDateTime(time.date(), time.time(), QTimeZone::utc()).toMSecsSinceEpoch();
}

// The first value of `key` in `object` or the objects inside it.
QJsonValue Find(const QJsonObject& object, const QString& key) {
    if (object.contains(key))
        return object.value(key);
    for (const QJsonValue& inner : object)
        if (inner.isObject())
            if (const QJsonValue found = Find(inner.toObject(), key); !found.isUndefined())
                return found;
    return QJsonValue::Undefined;
}

// The objects of `object` whose keys start with `prefix` and a number, in
// the order of those numbers ("Flow 2" before "Flow 10").
std::vector<QJsonObject> Numbered(const QJsonObject& object, const QString& prefix) {
    std::map<int, QJsonObject> found;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.key().startsWith(prefix) || !it.value().isObject())
            continue;
        bool number = false;
        const int n = it.key().mid(prefix.size()).section(u' ', 0, 0).toInt(&number);
        if (number)
            found[n] = it.value().toObject();
    }
    std::vector<QJsonObject> ordered;
    for (auto& [n, inner] : found)
        ordered.push_back(inner);
    return ordered;
}

// Every v9 or IPFIX data record with addresses in the capture, in order.
std::vector<TemplatedFlow> DecodeTemplatedWithTshark(const QString& capture, int port,
                                                     std::int64_t arrivalMs) {
    qputenv("TZ", "UTC"); // tshark writes its dates in the local zone
    const QByteArray out = RunTool(Tool("tshark"), {"-r", capture, "-d",
                                                    QStringLiteral("udp.port==%1,cflow").arg(port),
                                                    "-T", "json", "-J", "cflow"});
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    std::vector<TemplatedFlow> flows;
    std::optional<std::int64_t> systemInitMs; // from the exporter's options records
    for (const QJsonValue& packet : document.array()) {
        const QJsonObject message =
            packet.toObject()["_source"].toObject()["layers"].toObject()["cflow"].toObject();
        const int version = message["cflow.version"].toString().toInt();
        const std::int64_t uptimeMs = Milliseconds(message["cflow.sysuptime"].toString());
        if (version == 0)
            continue; // the end marker
        EXPECT_TRUE(version == 9 || version == 10) << version;
        const QString setPrefix =
            version == 9 ? QStringLiteral("FlowSet ") : QStringLiteral("Set ");
        for (const QJsonObject& set : Numbered(message, setPrefix)) {
            for (const QJsonObject& record : Numbered(set, QStringLiteral("Flow "))) {
                if (const QJsonValue init = Find(record, "cflow.sys_init_time"); init.isString())
                    systemInitMs = DateMs(init.toString());
                TemplatedFlow flow;
                for (const char* family : {"", "v6"}) {
                    const QJsonValue src = Find(record, QStringLiteral("cflow.srcaddr") + family);
                    const QJsonValue dst = Find(record, QStringLiteral("cflow.dstaddr") + family);
                    if (src.isString() && dst.isString() && flow.source.isEmpty()) {
                        flow.source = src.toString();
                        flow.destination = dst.toString();
                    }
                }
                if (flow.source.isEmpty())
                    continue;
                flow.sourcePort = Find(record, "cflow.srcport").toString().toInt();
                flow.destinationPort = Find(record, "cflow.dstport").toString().toInt();
                flow.octets = Find(record, "cflow.octets").toString().toStdString();

                // Absolute times are the exporter's instants. Uptimes count
                // from the arrival back by the header's uptime (v9) or from
                // the exporter's boot (IPFIX). tshark shows an uptime of 0 as
                // the epoch.
                const auto Instant = [&](const char* side) -> std::int64_t {
                    const QJsonValue absolute =
                        Find(record, QStringLiteral("cflow.abstime") + side);
                    const std::optional<std::int64_t> date = DateMs(absolute.toString());
                    const QJsonValue relative = Find(record, QStringLiteral("cflow.time") + side);
                    const bool uptime = relative.isString() || (date && *date == 0);
                    if (!uptime) {
                        EXPECT_TRUE(date.has_value()) << side;
                        return date.value_or(0);
                    }
                    const std::int64_t counter = Milliseconds(relative.toString());
                    if (version == 9) {
                        EXPECT_LE(counter, uptimeMs);
                        return arrivalMs - (uptimeMs - counter);
                    }
                    EXPECT_TRUE(systemInitMs.has_value()) << "no system init time";
                    return systemInitMs.value_or(0) + counter;
                };
                flow.startMs = Instant("start");
                flow.endMs = Instant("end");
                flows.push_back(flow);
            }
        }
    }
    return flows;
}

// The address of "a.b.c.d:port" or "[v6]:port" and its port, or of an
// address alone, as bytes: the same for any text form of an address.
std::pair<QByteArray, int> Endpoint(const QString& text) {
    QString address = text;
    int port = -1;
    if (text.startsWith(u'[')) {
        address = text.mid(1, text.indexOf(u']') - 1);
        port = text.mid(text.indexOf(u']') + 2).toInt();
    } else if (text.count(u':') == 1) {
        address = text.section(u':', 0, 0);
        port = text.section(u':', 1).toInt();
    }
    QByteArray bytes(16, '\0');
    const bool v6 = address.contains(u':');
    if (::inet_pton(v6 ? AF_INET6 : AF_INET, address.toLatin1().constData(), bytes.data()) != 1)
        ADD_FAILURE() << "not an address: " << text.toStdString();
    bytes.truncate(v6 ? 16 : 4);
    return {bytes, port};
}

// Checks that the flow lines of the log are the records tshark decoded, in
// order, with both IPv4 and IPv6 among them.
void ExpectSameTemplatedFlows(const std::vector<TemplatedFlow>& flows,
                              const std::vector<std::string>& log) {
    ASSERT_EQ(log.size(), flows.size() + 1);
    std::size_t v6 = 0;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const TemplatedFlow& flow = flows[i];
        SCOPED_TRACE(log[i + 1]);
        const QStringList fields = QString::fromStdString(log[i + 1]).split(u',');
        ASSERT_EQ(fields.size(), 6);
        EXPECT_EQ(fields[0].toStdString(), "2023-11-14 22:13:20");
        EXPECT_EQ(Endpoint(fields[3]),
                  std::make_pair(Endpoint(flow.source).first, flow.sourcePort));
        EXPECT_EQ(Endpoint(fields[4]),
                  std::make_pair(Endpoint(flow.destination).first, flow.destinationPort));
        EXPECT_EQ(fields[5].toStdString(), flow.octets);
        const std::int64_t shownStart = InstantOf(fields[1].toStdString());
        const std::int64_t shownEnd = InstantOf(fields[2].toStdString());
        EXPECT_TRUE(shownStart <= flow.startMs && flow.startMs < shownStart + 1000) << flow.startMs;
        EXPECT_TRUE(shownEnd <= flow.endMs && flow.endMs < shownEnd + 1000) << flow.endMs;
        v6 += fields[3].startsWith(u'[');
    }
    EXPECT_GT(v6, 0u);
    EXPECT_LT(v6, flows.size());
    std::printf("compared %zu records, %zu of them IPv6\n", flows.size(), v6);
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
        StartCollector(0);
        ASSERT_TRUE(control.IsListening());
        port = control.LocalPort();
    }

    // Listens in the flow view and notes when the end marker was reported.
    void StartCollector(int onPort) {
        control.Start(
            "127.0.0.1", onPort, ReportView::Flow,
            [this](const netflow::DecodedMessage& message, LineSink& lines) {
                const std::span<const std::uint8_t> datagram = message.datagram;
                if (QByteArray::fromRawData(reinterpret_cast<const char*>(datagram.data()),
                                            static_cast<qsizetype>(datagram.size())) == kEndMarker)
                    markerHandled = true;
                control.ReportDatagram(message, lines);
            },
            Options());
    }

    virtual ListenOptions Options() const { return {}; }

    QString Path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    // Captures what `exporter` sends to the collector into `capture`.
    template <typename Exporter> void CaptureExport(const QString& capture, Exporter exporter) {
        LoopbackCapture tcpdump(capture, port);
        ASSERT_TRUE(tcpdump.Ready()) << tcpdump.Output().toStdString();
        markerHandled = false;
        exporter();
        ASSERT_TRUE(LoopbackSender(port).Send(
            std::string_view(kEndMarker.constData(), static_cast<std::size_t>(kEndMarker.size()))));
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
    }

    // The listener took the end marker after every exported datagram, and
    // stopping appends every line it made.
    void StopAfterLines(std::size_t flows) {
        control.Stop();
        EXPECT_GE(log.Lines().size(), flows + 1);
    }

    // A real exporter gives no error-level finding. Warnings and notes are
    // printed, so that what they say can be weighed against the RFC text.
    void ExpectNoErrorFindings() {
        DateTimeText text(DateTimeSettings{}, QTimeZone::utc());
        const std::vector<Finding> findings = control.FindingsSnapshot();
        for (const Finding& f : findings) {
            const std::string line = FindingCellText(f, FindingColumn::Severity, text, 0) + " " +
                                     FindingCellText(f, FindingColumn::Code, text, 0) + " x" +
                                     std::to_string(f.count) + ": " + FindingSentence(f, 0);
            std::printf("finding: %s\n", line.c_str());
            EXPECT_NE(f.severity, Severity::Error) << line;
        }
    }

    // Captures what `exporter` sends to the collector and checks it against
    // the collector's log.
    template <typename Exporter> void ExpectEveryExportedFlowLogged(Exporter exporter) {
        const QString capture = Path("exported.pcap");
        CaptureExport(capture, exporter);
        const std::vector<Flow> flows = DecodeWithTshark(capture, port);
        // A few hundred flows, as the traffic holds.
        EXPECT_GE(flows.size(), 300u);
        StopAfterLines(flows.size());
        ExpectSameFlows(flows, log.Lines());
        ExpectNoErrorFindings();
    }

    // nfcapd collects softflowd's export as `exportOptions` make it; returns
    // the files it wrote, in time order (more than one when the run crosses
    // the start of one of its five-minute files).
    QStringList CollectWithNfcapd(const QStringList& exportOptions, const QString& traffic) {
        const QString files = Path("nfcapd");
        EXPECT_TRUE(QDir().mkdir(files));
        const int collectorPort = FreeLoopbackPort();
        EXPECT_GT(collectorPort, 0);
        QProcess nfcapd;
        nfcapd.setProcessChannelMode(QProcess::MergedChannels);
        nfcapd.start(Tool("nfcapd"),
                     {"-l", files, "-b", "127.0.0.1", "-p", QString::number(collectorPort)});
        EXPECT_TRUE(nfcapd.waitForStarted());
        EXPECT_FALSE(nfcapd.waitForFinished(1000)) << nfcapd.readAll().toStdString();
        ExportWithSoftflowd(traffic, collectorPort, folder.path(), exportOptions);
        // softflowd has ended, so all it sent is queued at nfcapd's socket.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ReceiveQueueBytes(collectorPort) == 0; }, 10000));
        nfcapd.terminate();
        EXPECT_TRUE(nfcapd.waitForFinished(10000));
        QStringList made =
            QDir(files).entryList({QStringLiteral("nfcapd.*")}, QDir::Files, QDir::Name);
        EXPECT_FALSE(made.isEmpty()) << nfcapd.readAll().toStdString();
        for (QString& name : made)
            name = files + u'/' + name;
        return made;
    }

    // nfreplay sending the files as NetFlow `version` to the collector.
    void Replay(const QStringList& files, const char* version) {
        for (const QString& file : files)
            RunTool(Tool("nfreplay"), {"-r", file, "-H", "127.0.0.1", "-4", "-p",
                                       QString::number(port), "-v", version, "-d", "1000"});
    }

    QTemporaryDir folder;
    MemoryLog log;
    // Before the collector, whose listener may set it until the collector stops.
    std::atomic<bool> markerHandled{false};
    CollectorControl control{log, [] { return kNowMs; },
                             DateTimeText(DateTimeSettings{}, QTimeZone::utc())};
    int port = 0;
};

TEST_F(Interop, SoftflowdFlowsAreLoggedAsTsharkDecodesThem) {
    ExpectEveryExportedFlowLogged([&] { ExportWithSoftflowd(kTraffic, port, folder.path()); });
}

TEST_F(Interop, NfreplayFlowsAreLoggedAsTsharkDecodesThem) {
    // nfcapd collects softflowd's export into files that nfreplay then sends.
    const QStringList files = CollectWithNfcapd({"-v", "5"}, kTraffic);
    ExpectEveryExportedFlowLogged([&] { Replay(files, "5"); });
}

// The flow view with v9 and IPFIX decoding, for the exports of the mixed
// traffic: softflowd's v9, its IPFIX with uptimes against the boot time of
// its options records and with absolute milli- and nanoseconds, and
// nfreplay's v9 with absolute milliseconds.
class TemplatedInterop : public Interop {
protected:
    ListenOptions Options() const override { return {.decodeV9Ipfix = true}; }

    template <typename Exporter> void ExpectEveryExportedRecordLogged(Exporter exporter) {
        const QString capture = Path("exported.pcap");
        CaptureExport(capture, exporter);
        const std::vector<TemplatedFlow> flows = DecodeTemplatedWithTshark(capture, port, kNowMs);
        // Two records (one per direction) for most of the conversations.
        EXPECT_GE(flows.size(), 200u);
        StopAfterLines(flows.size());
        ExpectSameTemplatedFlows(flows, log.Lines());
        ExpectNoErrorFindings();
    }
};

TEST_F(TemplatedInterop, SoftflowdV9RecordsAreLoggedAsTsharkDecodesThem) {
    ExpectEveryExportedRecordLogged([&] {
        ExportWithSoftflowd(kMixedTraffic, port, folder.path(), {"-v", "9", "-6"});
    });
}

TEST_F(TemplatedInterop, SoftflowdIpfixRecordsAreLoggedAsTsharkDecodesThem) {
    for (const QStringList& times :
         {QStringList{}, QStringList{"-A", "milli"}, QStringList{"-A", "nano"}}) {
        SCOPED_TRACE(times.join(u' ').toStdString());
        if (!control.IsListening()) {
            StartCollector(port);
            ASSERT_TRUE(control.IsListening());
        }
        ExpectEveryExportedRecordLogged([&] {
            ExportWithSoftflowd(kMixedTraffic, port, folder.path(),
                                QStringList{"-v", "10", "-6"} + times);
        });
    }
}

TEST_F(TemplatedInterop, NfreplayV9RecordsAreLoggedAsTsharkDecodesThem) {
    const QStringList files = CollectWithNfcapd({"-v", "9", "-6"}, kMixedTraffic);
    ExpectEveryExportedRecordLogged([&] { Replay(files, "9"); });
}

} // namespace

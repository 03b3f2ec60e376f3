// Interop with a real exporter and an independent decoder: a committed
// capture of loopback traffic is replayed through softflowd (and, through
// nfcapd, by nfreplay) as NetFlow v5 to the collector on 127.0.0.1. tcpdump
// captures the exported datagrams, tshark decodes them, and every flow that
// tshark sees must be a line of the flow view with the same addresses,
// ports and bytes, and with start and end where tshark's uptimes put them.
// The same for NetFlow v9 and IPFIX with IPv4 and IPv6 flows, with start and
// end where the program's time rules put tshark's time fields; and the
// Templates window's tree and records must be tshark's templates and values.
// Every capture's decode trees (--dump) and records (--json) must be tshark's
// decode field by field (tsharkagreement.h).
//
// The same for sFlow v5 from pmacctd's sfprobe plugin: flow samples, the
// agent's sequence numbers, record formats and counters.
//
// Needs root (for tcpdump) and softflowd, tcpdump, tshark, nfdump and
// pmacct; the test is skipped without them unless TREVANIX_REQUIRE_INTEROP=1
// is set.
#include "collector/bindaddress.h"
#include "collector/collectorcontrol.h"
#include "exporters/templatetext.h"
#include "findings/findingtext.h"
#include "netflow/messagedecoder.h"
#include "netflow/sflowformats.h"
#include "report/fieldvaluetext.h"
#include "report/memorylog.h"
#include "support/loopback.h"
#include "tsharkagreement.h"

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

#include <algorithm>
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

const std::vector<const char*> kSoftflowdTools = {"softflowd", "softflowctl", "tcpdump",
                                                  "tshark",    "nfcapd",      "nfreplay"};

// Empty when everything needed is there, else what is missing.
std::string Missing(const std::vector<const char*>& tools) {
    std::string missing;
    for (const char* tool : tools)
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

// tcpdump on the loopback interface for the UDP datagrams to one port, with
// a kernel buffer that holds an exporter's whole burst while a busy machine
// keeps tcpdump from reading.
class LoopbackCapture {
public:
    LoopbackCapture(const QString& file, int port) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(Tool("tcpdump"), {"-i", "lo", "--immediate-mode", "-B", "65536", "-U", "-w",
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
// so it is asked for statistics until it ends. `host` is where it sends to,
// an IPv6 address in brackets.
void ExportWithSoftflowd(const QString& capture, int port, const QString& folder,
                         const QStringList& exportOptions = {"-v", "5"},
                         const QString& host = QStringLiteral("127.0.0.1")) {
    const QString control = folder + QStringLiteral("/softflowd.ctl");
    QProcess softflowd;
    softflowd.setProcessChannelMode(QProcess::MergedChannels);
    softflowd.start(Tool("softflowd"),
                    QStringList{"-d", "-a", "-r", capture} + exportOptions +
                        QStringList{"-n", QStringLiteral("%1:%2").arg(host).arg(port), "-p",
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
    std::int64_t arrivalMs, uptimeMs, firstMs, lastMs;
    std::string source, destination, octets;
};

// tshark's "123.456000000" seconds as milliseconds.
std::int64_t Milliseconds(const QString& seconds) {
    const QStringList parts = seconds.split(u'.');
    const QString fraction = (parts.value(1) + QStringLiteral("000")).left(3);
    return parts.value(0).toLongLong() * 1000 + fraction.toLongLong();
}

// Every v5 flow record in the capture, in order, as tshark decodes it. The
// arrival time is `fixedArrivalMs`, else the capture's time of the packet.
std::vector<Flow> DecodeWithTshark(const QString& capture, int port,
                                   std::optional<std::int64_t> fixedArrivalMs = kNowMs) {
    const QByteArray out =
        RunTool(Tool("tshark"), {"-r", capture,
                                 "-d", QStringLiteral("udp.port==%1,cflow").arg(port),
                                 "-Y", "cflow.version == 5",
                                 "-T", "fields",
                                 "-E", "occurrence=a",
                                 "-E", "aggregator=;",
                                 "-e", "frame.time_epoch",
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
        if (columns.size() != 9) {
            ADD_FAILURE() << "unexpected tshark line: " << line.toStdString();
            continue;
        }
        std::vector<QStringList> lists;
        for (const QString& column : columns.mid(2))
            lists.push_back(column.split(u';'));
        const std::int64_t arrivalMs = fixedArrivalMs.value_or(Milliseconds(columns[0]));
        for (const QStringList& list : lists)
            EXPECT_EQ(list.size(), lists[0].size()) << line.toStdString();
        for (qsizetype i = 0; i < lists[0].size(); ++i) {
            flows.push_back({arrivalMs, Milliseconds(columns[1]), Milliseconds(lists[5].value(i)),
                             Milliseconds(lists[6].value(i)),
                             (lists[0].value(i) + u':' + lists[1].value(i)).toStdString(),
                             (lists[2].value(i) + u':' + lists[3].value(i)).toStdString(),
                             lists[4].value(i).toStdString()});
        }
    }
    return flows;
}

// The instant a UTC date-time text of the log stands for, in ms: the form of
// the collector's tests, or the C locale's of the program run with LC_ALL=C;
// a midnight shows the date alone.
std::int64_t InstantOf(const std::string& text) {
    const QString date = QString::fromStdString(text);
    QDateTime time;
    for (const char* form :
         {"yyyy-MM-dd H:mm:ss", "d MMM yyyy H:mm:ss", "yyyy-MM-dd", "d MMM yyyy"})
        if (!time.isValid())
            time = QDateTime::fromString(date, QString::fromLatin1(form));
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
        const std::int64_t shownArrival = InstantOf(fields[0].toStdString());
        EXPECT_TRUE(shownArrival <= flow.arrivalMs && flow.arrivalMs < shownArrival + 1000);
        EXPECT_EQ(fields[3].toStdString(), flow.source);
        EXPECT_EQ(fields[4].toStdString(), flow.destination);
        EXPECT_EQ(fields[5].toStdString(), flow.octets);
        // Start and end lie where the uptimes say, before the arrival; the
        // text keeps whole seconds.
        ASSERT_LE(flow.firstMs, flow.lastMs);
        ASSERT_LE(flow.lastMs, flow.uptimeMs);
        const std::int64_t start = flow.arrivalMs - (flow.uptimeMs - flow.firstMs);
        const std::int64_t end = flow.arrivalMs - (flow.uptimeMs - flow.lastMs);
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
    std::int64_t arrivalMs = 0, startMs = 0, endMs = 0;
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

// tshark's JSON decode of the capture's packets that `dissector` reads on
// `port`, in order: each packet's layers `dissector` and `also`.
std::vector<QJsonObject> TsharkLayers(const QString& capture, int port, const QString& dissector,
                                      const QStringList& also) {
    qputenv("TZ", "UTC"); // tshark writes its dates in the local zone
    const QByteArray out =
        RunTool(Tool("tshark"),
                {"-r", capture, "-d", QStringLiteral("udp.port==%1,%2").arg(port).arg(dissector),
                 "-Y", dissector, "-T", "json", "-J", (also + QStringList{dissector}).join(u' ')});
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    std::vector<QJsonObject> packets;
    for (const QJsonValue& packet : document.array())
        packets.push_back(packet.toObject()["_source"].toObject()["layers"].toObject());
    return packets;
}

// A v9 or IPFIX message as tshark decodes it, and the port it came from.
struct TsharkMessage {
    int sourcePort = 0;
    QJsonObject cflow;
    std::int64_t captureMs = 0; // the capture's time of the packet
};

// tshark's decode of every v9 and IPFIX message in the capture, in order.
std::vector<TsharkMessage> TsharkMessages(const QString& capture, int port) {
    std::vector<TsharkMessage> messages;
    for (const QJsonObject& layers : TsharkLayers(capture, port, "cflow", {"frame", "udp"})) {
        const QJsonObject message = layers["cflow"].toObject();
        const int version = message["cflow.version"].toString().toInt();
        if (version == 0)
            continue; // the end marker
        EXPECT_TRUE(version == 9 || version == 10) << version;
        messages.push_back(
            {layers["udp"].toObject()["udp.srcport"].toString().toInt(), message,
             Milliseconds(layers["frame"].toObject()["frame.time_epoch"].toString())});
    }
    return messages;
}

// The sets of a message tshark decoded, in order.
std::vector<QJsonObject> TsharkSets(const QJsonObject& message) {
    const int version = message["cflow.version"].toString().toInt();
    return Numbered(message, version == 9 ? QStringLiteral("FlowSet ") : QStringLiteral("Set "));
}

// Every v9 or IPFIX data record with addresses in the capture, in order. The
// arrival time is `fixedArrivalMs`, else the capture's time of the packet.
std::vector<TemplatedFlow> DecodeTemplatedWithTshark(const QString& capture, int port,
                                                     std::optional<std::int64_t> fixedArrivalMs) {
    std::vector<TemplatedFlow> flows;
    std::optional<std::int64_t> systemInitMs; // from the exporter's options records
    for (const auto& [sourcePort, message, captureMs] : TsharkMessages(capture, port)) {
        const std::int64_t arrivalMs = fixedArrivalMs.value_or(captureMs);
        const int version = message["cflow.version"].toString().toInt();
        const std::int64_t uptimeMs = Milliseconds(message["cflow.sysuptime"].toString());
        for (const QJsonObject& set : TsharkSets(message)) {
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
                flow.arrivalMs = arrivalMs;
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
        const std::int64_t shownArrival = InstantOf(fields[0].toStdString());
        EXPECT_TRUE(shownArrival <= flow.arrivalMs && flow.arrivalMs < shownArrival + 1000);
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

// The flow view's lines of the program reading `capture` from the command
// line (--read), in UTC and the C locale's date form.
std::vector<std::string> ReadWithProgram(const QString& capture, int port,
                                         const QStringList& options) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TREVANIX_PROGRAM),
                  QStringList{"--read", capture, "--flow", "--port", QString::number(port)} +
                      options);
    EXPECT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    std::vector<std::string> lines;
    for (const QByteArray& line : program.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            lines.push_back(line.chopped(line.endsWith('\r') ? 1 : 0).toStdString());
    return lines;
}

// The program run on `capture` from the command line (--read) with
// `options`, in UTC and the C locale; returns its standard output.
QByteArray RunProgram(const QString& capture, int port, const QStringList& options) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TREVANIX_PROGRAM),
                  QStringList{"--read", capture, "--port", QString::number(port)} + options);
    EXPECT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    return program.readAllStandardOutput();
}

// Fails with each disagreement (the first 20 of them) and prints the counts.
void ExpectAgreement(const char* what, const tsharkagreement::Agreement& agreement) {
    const std::string text = tsharkagreement::AgreementText(agreement);
    std::printf("%s against tshark: %s\n", what, text.c_str());
    EXPECT_GT(agreement.fields, 0u) << what;
    EXPECT_TRUE(agreement.disagreements.empty()) << what << ": " << text;
    for (std::size_t i = 0; i < std::min<std::size_t>(agreement.disagreements.size(), 20); ++i)
        ADD_FAILURE() << what << ": " << agreement.disagreements[i];
}

// The decode tree of every datagram of the capture (--dump) and every record
// of it (--json) against tshark's decode (PDML), field by field.
void ExpectDecodeAsTsharkDecodes(const QString& capture, int port, const QString& folder) {
    const QByteArray pdml =
        RunTool(Tool("tshark"), {"-r", capture, "-d",
                                 QStringLiteral("udp.port==%1,cflow").arg(port), "-T", "pdml"});
    std::string error;
    const std::vector<tsharkagreement::TsharkDatagram> theirs =
        tsharkagreement::ParsePdml(pdml, error);
    ASSERT_EQ(error, "");
    ASSERT_FALSE(theirs.empty());

    const QByteArray dump =
        RunProgram(capture, port, {"--dump", QStringLiteral("1-%1").arg(theirs.size())});
    const std::vector<tsharkagreement::TreeDatagram> trees =
        tsharkagreement::ParseDumpText(dump.toStdString(), error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(trees.size(), theirs.size());
    ExpectAgreement("--dump", tsharkagreement::CompareDecodeTrees(theirs, trees));

    const QString json = folder + QStringLiteral("/records.jsonl");
    RunProgram(capture, port, {"--json", json, "--json-records-only"});
    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ExpectAgreement("--json",
                    tsharkagreement::CompareJsonRecords(theirs, file.readAll().toStdString()));
}

// A template as tshark decodes it: its ID and each field's element ID (v9
// scope fields: the scope type) and length, scope fields first, in order.
struct TemplateLayout {
    int id = 0;
    std::vector<std::pair<int, int>> fields;
    bool operator==(const TemplateLayout&) const = default;
};

void PrintTo(const TemplateLayout& t, std::ostream* out) {
    *out << t.id << ":";
    for (const auto& [element, length] : t.fields)
        *out << " " << element << "/" << length;
}

std::vector<std::pair<int, int>> TsharkFields(const QJsonObject& definition) {
    std::map<std::pair<int, int>, std::pair<int, int>> ordered; // by (not scope, position)
    for (auto it = definition.begin(); it != definition.end(); ++it) {
        if (!it.key().startsWith(QStringLiteral("Field (")))
            continue;
        const int position = it.key().mid(7).section(u'/', 0, 0).toInt();
        const bool scope = it.key().contains(QStringLiteral("[Scope]"));
        const QJsonObject field = it.value().toObject();
        int element = -1;
        for (const char* key : {"cflow.template_field_type", "cflow.template_ipfix_field_type",
                                "cflow.scope_field_type"})
            if (field.contains(QString::fromLatin1(key)))
                element = field[QString::fromLatin1(key)].toString().toInt();
        ordered[{scope ? 0 : 1, position}] = {
            element, field["cflow.template_field_length"].toString().toInt()};
    }
    std::vector<std::pair<int, int>> fields;
    for (const auto& [position, field] : ordered)
        fields.push_back(field);
    return fields;
}

// The templates each exporter port defined in the capture, by ID, each with
// its latest fields.
std::map<int, std::map<int, TemplateLayout>>
TsharkTemplates(const std::vector<TsharkMessage>& messages) {
    std::map<int, std::map<int, TemplateLayout>> templates;
    for (const auto& [sourcePort, message, captureMs] : messages)
        for (const QJsonObject& set : TsharkSets(message))
            for (auto it = set.begin(); it != set.end(); ++it) {
                if (!it.key().startsWith(QStringLiteral("Template (")) &&
                    !it.key().startsWith(QStringLiteral("Options Template (")))
                    continue;
                const QJsonObject definition = it.value().toObject();
                const int id = definition["cflow.template_id"].toString().toInt();
                templates[sourcePort][id] = {id, TsharkFields(definition)};
            }
    return templates;
}

// The data records of template `id` from `sourcePort`, in order.
std::vector<QJsonObject> TsharkRecords(const std::vector<TsharkMessage>& messages, int sourcePort,
                                       int id) {
    std::vector<QJsonObject> records;
    for (const auto& [port, message, captureMs] : messages) {
        if (port != sourcePort)
            continue;
        for (const QJsonObject& set : TsharkSets(message))
            if (set["cflow.flowset_id"].toString().toInt() == id)
                for (const QJsonObject& record : Numbered(set, QStringLiteral("Flow ")))
                    records.push_back(record);
    }
    return records;
}

// The records the Templates window shows for template `id` of the exporter
// at `sourcePort`: the capture's datagrams decoded as the listener decodes
// them, into a catalog with that template selected.
CatalogRecords ShownRecords(const QString& capture, int sourcePort, std::uint16_t id) {
    const QByteArray out = RunTool(
        Tool("tshark"), {"-r", capture, "-T", "fields", "-e", "udp.srcport", "-e", "udp.payload"});
    netflow::MessageDecoder decoder;
    TemplateCatalog catalog;
    catalog.Select(0, id);
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> columns = line.trimmed().split('\t');
        if (columns.size() != 2 || columns[0].toInt() != sourcePort)
            continue;
        const QByteArray datagram = QByteArray::fromHex(columns[1]);
        catalog.Consume(decoder.Decode({reinterpret_cast<const std::uint8_t*>(datagram.constData()),
                                        static_cast<std::size_t>(datagram.size())},
                                       {"127.0.0.1", static_cast<std::uint16_t>(sourcePort)},
                                       kNowMs));
    }
    CatalogSnapshot shown;
    catalog.Snapshot(shown);
    return shown.records.value_or(CatalogRecords{});
}

// tshark's value of an uptime element (21, 22) in ms: it shows 0 as the epoch.
std::int64_t TsharkUptimeMs(const QJsonObject& record, const char* side) {
    const QJsonValue relative = Find(record, QStringLiteral("cflow.time") + side);
    if (relative.isString())
        return Milliseconds(relative.toString());
    EXPECT_EQ(DateMs(Find(record, QStringLiteral("cflow.abstime") + side).toString()), 0);
    return 0;
}

// Checks the shown records' address, port, octet and time values against
// tshark's, record by record; counts the values compared.
void ExpectSameValues(const CatalogRecords& shown, const std::vector<QJsonObject>& theirs,
                      std::size_t& compared) {
    if (theirs.empty()) { // a template the exporter has no records for yet
        EXPECT_TRUE(shown.records.empty());
        return;
    }
    ASSERT_TRUE(shown.layout);
    ASSERT_EQ(shown.records.size(), std::min(theirs.size(), TemplateCatalog::kMaxRecords));
    const std::size_t skipped = theirs.size() - shown.records.size();
    DateTimeText utc(DateTimeSettings{}, QTimeZone::utc());
    const std::vector<netflow::TemplateField>& fields = shown.layout->Fields();
    for (std::size_t r = 0; r < shown.records.size(); ++r) {
        const QJsonObject& record = theirs[skipped + r];
        const auto values = RecordFieldValues(*shown.layout, shown.records[r]);
        ASSERT_EQ(values.size(), fields.size());
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].enterprise != 0 || fields[f].v9Scope)
                continue;
            const std::string text = FieldValueText(FieldElement(fields[f]).type, values[f], utc);
            const int element = fields[f].id;
            SCOPED_TRACE("record " + std::to_string(r) + ", element " + std::to_string(element) +
                         ": " + text);
            const std::map<int, const char*> keys = {
                {8, "cflow.srcaddr"},    {12, "cflow.dstaddr"}, {27, "cflow.srcaddrv6"},
                {28, "cflow.dstaddrv6"}, {7, "cflow.srcport"},  {11, "cflow.dstport"},
                {1, "cflow.octets"}};
            if (const auto key = keys.find(element); key != keys.end()) {
                const QString theirText = Find(record, QString::fromLatin1(key->second)).toString();
                if (element == 8 || element == 12 || element == 27 || element == 28)
                    EXPECT_EQ(Endpoint(QString::fromStdString(text)).first,
                              Endpoint(theirText).first);
                else
                    EXPECT_EQ(text, theirText.toStdString());
            } else if (element == 21 || element == 22) {
                EXPECT_EQ(text,
                          std::to_string(TsharkUptimeMs(record, element == 22 ? "start" : "end")));
            } else if (element >= 150 && element <= 157) {
                const char* side = element % 2 == 0 ? "start" : "end";
                const std::optional<std::int64_t> ms =
                    DateMs(Find(record, QStringLiteral("cflow.abstime") + side).toString());
                ASSERT_TRUE(ms.has_value());
                const std::int64_t shownMs = InstantOf(text);
                EXPECT_TRUE(shownMs <= *ms && *ms < shownMs + 1000) << *ms;
            } else {
                continue;
            }
            ++compared;
        }
    }
}

// Checks the Templates window's tree against tshark's templates (IDs, and
// element IDs and lengths in order) for every exporter port, and each
// template's records against tshark's records.
void ExpectTemplatesAsTsharkDecodes(const CatalogSnapshot& live, const QString& capture, int port) {
    const std::vector<TsharkMessage> messages = TsharkMessages(capture, port);
    const auto theirs = TsharkTemplates(messages);
    ASSERT_EQ(live.streams.size(), theirs.size());
    std::size_t templates = 0;
    std::size_t records = 0;
    std::size_t values = 0;
    for (const CatalogStream& stream : live.streams) {
        SCOPED_TRACE(StreamNodeText(stream.key));
        const auto found = theirs.find(stream.key.port);
        ASSERT_NE(found, theirs.end());
        std::map<int, TemplateLayout> ours;
        for (const CatalogTemplate& t : stream.templates) {
            ASSERT_TRUE(t.definition);
            EXPECT_EQ(t.state, TemplateState::InUse);
            TemplateLayout& layout = ours[t.id];
            layout.id = t.id;
            for (const netflow::TemplateField& field : t.definition->Fields())
                layout.fields.emplace_back(field.id, field.variable ? netflow::kVariableLength
                                                                    : field.length);
        }
        EXPECT_EQ(ours, found->second);
        for (const auto& [id, layout] : ours) {
            SCOPED_TRACE("template " + std::to_string(id));
            const std::vector<QJsonObject> theirRecords =
                TsharkRecords(messages, stream.key.port, id);
            const CatalogRecords shown =
                ShownRecords(capture, stream.key.port, static_cast<std::uint16_t>(id));
            ExpectSameValues(shown, theirRecords, values);
            records += shown.records.size();
            ++templates;
        }
    }
    EXPECT_GT(values, 0u);
    std::printf("templates: compared %zu templates, %zu records, %zu values\n", templates, records,
                values);
}

class Interop : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = Missing(Tools());
        if (!missing.empty()) {
            if (Required())
                FAIL() << "missing:" << missing;
            GTEST_SKIP() << "missing:" << missing;
        }
        ASSERT_TRUE(folder.isValid());
        control.AddConsumer(markerWatch);
        StartCollector(0);
        ASSERT_TRUE(control.IsListening());
        port = control.LocalPort();
    }

    // Listens in the flow view on `address` and notes when the end marker was
    // reported; the marker goes to the address over `markerFamily`.
    void StartCollector(int onPort, const std::string& address = "127.0.0.1") {
        control.Start(address, onPort, ReportView::Flow, Options());
    }
    LoopbackFamily markerFamily = LoopbackFamily::IPv4;

    // Notes the end marker; every datagram before it was reported by then.
    struct MarkerWatch : netflow::MessageConsumer {
        explicit MarkerWatch(std::atomic<bool>& handled) : handled(handled) {}
        void Consume(const netflow::DecodedMessage& message) override {
            const std::span<const std::uint8_t> datagram = message.datagram;
            if (QByteArray::fromRawData(reinterpret_cast<const char*>(datagram.data()),
                                        static_cast<qsizetype>(datagram.size())) == kEndMarker)
                handled = true;
        }
        std::atomic<bool>& handled;
    };

    virtual ListenOptions Options() const { return {}; }
    virtual std::vector<const char*> Tools() const { return kSoftflowdTools; }

    QString Path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    // Captures what `exporter` sends to the collector into `capture`.
    template <typename Exporter> void CaptureExport(const QString& capture, Exporter exporter) {
        LoopbackCapture tcpdump(capture, port);
        ASSERT_TRUE(tcpdump.Ready()) << tcpdump.Output().toStdString();
        markerHandled = false;
        exporter();
        ASSERT_TRUE(LoopbackSender(port, markerFamily)
                        .Send(std::string_view(kEndMarker.constData(),
                                               static_cast<std::size_t>(kEndMarker.size()))));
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

        // The capture read from the command line: its times are the arrival times.
        const std::vector<Flow> captured = DecodeWithTshark(capture, port, std::nullopt);
        ExpectSameFlows(captured, ReadWithProgram(capture, port, {}));
        std::printf("--read: compared %zu v5 records\n", captured.size());
        ExpectDecodeAsTsharkDecodes(capture, port, folder.path());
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
        // It collects once its socket is bound.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return ReceiveQueueBytes(collectorPort) >= 0 ||
                       nfcapd.state() == QProcess::NotRunning;
            },
            10000));
        EXPECT_EQ(nfcapd.state(), QProcess::Running) << nfcapd.readAll().toStdString();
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
    MarkerWatch markerWatch{markerHandled};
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

// softflowd exporting over IPv6 to [::1] reaches the program listening on
// "Any" (one dual-stack socket) and on ::1: every flow as tshark decodes it,
// live and read back from the capture of IPv6 packets, and one exporter, ::1.
TEST_F(Interop, SoftflowdOverIPv6IsReceivedOnAnyAndOnIPv6Loopback) {
    if (!HasIPv6Loopback()) {
        if (Required())
            FAIL() << "missing: IPv6 loopback (::1)";
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    }
    markerFamily = LoopbackFamily::IPv6;
    for (const char* address : {kEveryLocalAddress, "::1"}) {
        SCOPED_TRACE(address);
        control.Stop();
        StartCollector(0, address);
        ASSERT_TRUE(control.IsListening());
        port = control.LocalPort();
        ExpectEveryExportedFlowLogged([&] {
            ExportWithSoftflowd(kTraffic, port, folder.path(), {"-v", "5"},
                                QStringLiteral("[::1]"));
        });
        const ExporterSnapshot exporters = control.ExportersSnapshot();
        ASSERT_FALSE(exporters.streams.empty());
        for (const StreamFigures& stream : exporters.streams)
            EXPECT_EQ(stream.key.address, "::1");
        std::printf("IPv6 on %s: %zu streams, %llu datagrams from softflowd\n", address,
                    exporters.streams.size(),
                    static_cast<unsigned long long>(exporters.streams[0].datagrams));
    }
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

        const std::vector<TemplatedFlow> captured =
            DecodeTemplatedWithTshark(capture, port, std::nullopt);
        ExpectSameTemplatedFlows(captured, ReadWithProgram(capture, port, {"--v9ipfix"}));
        std::printf("--read: compared %zu v9/IPFIX records\n", captured.size());
        ExpectDecodeAsTsharkDecodes(capture, port, folder.path());
        CatalogSnapshot live;
        control.Templates().Snapshot(live);
        ExpectTemplatesAsTsharkDecodes(live, capture, port);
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

// pmacctd's sfprobe plugin as an sFlow v5 agent: it reads the mixed traffic
// (IPv4 and IPv6) and samples every packet, sending to the collector, which
// listens with sFlow decoding on; tcpdump captures what it sends and tshark
// decodes it. Every flow sample is a line of the flow view with tshark's
// addresses, ports and frame length, live and read back from the capture
// (--read); the agent's row counts tshark's datagrams and flow samples, and
// the gaps and reorderings in tshark's datagram and sample sequence numbers;
// the record formats and the latest interface counters are tshark's.
class SflowInterop : public Interop {
protected:
    static constexpr const char* kAgent = "192.0.2.7";

    ListenOptions Options() const override { return {.decodeSflow = true}; }
    std::vector<const char*> Tools() const override { return {"pmacctd", "tcpdump", "tshark"}; }

    void ExportWithPmacctd(const QString& traffic) {
        const QString config = Path("pmacctd.conf");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("daemonize: false\npcap_savefile: %1\nplugins: sfprobe\n"
                                  "sfprobe_receiver: 127.0.0.1:%2\nsfprobe_agentip: %3\n")
                       .arg(traffic)
                       .arg(port)
                       .arg(QString::fromLatin1(kAgent))
                       .toUtf8());
        file.close();
        QProcess pmacctd;
        pmacctd.setProcessChannelMode(QProcess::MergedChannels);
        pmacctd.setWorkingDirectory(folder.path());
        pmacctd.start(Tool("pmacctd"), {"-f", config});
        ASSERT_TRUE(pmacctd.waitForStarted());
        if (!pmacctd.waitForFinished(60000)) {
            pmacctd.kill();
            pmacctd.waitForFinished();
            FAIL() << "pmacctd did not finish: " << pmacctd.readAll().toStdString();
        }
        EXPECT_EQ(pmacctd.exitCode(), 0) << pmacctd.readAll().toStdString();
    }
};

// One sample as tshark decodes it.
struct TsharkSflowSample {
    bool flow = false;
    std::uint32_t sequence = 0;
    std::uint64_t source = 0; // type << 32 | index
    QString from, to;         // "address:port" as the flow view writes it; empty without IP
    std::string frameLength;
    QJsonObject body;
};

struct TsharkSflowDatagram {
    std::uint32_t sequence = 0;
    QString agent;
    std::int64_t captureMs = 0;
    std::vector<TsharkSflowSample> samples;
};

// "[2001:db8::1]:80" or "192.0.2.1:80", as the flow view writes endpoints.
QString Endpoint(const QString& address, const QString& port) {
    return (address.contains(u':') ? u'[' + address + u']' : address) + u':' +
           (port.isEmpty() ? QStringLiteral("0") : port);
}

std::vector<TsharkSflowDatagram> TsharkSflow(const QString& capture, int port) {
    std::vector<TsharkSflowDatagram> datagrams;
    for (const QJsonObject& layers : TsharkLayers(capture, port, "sflow", {"frame"})) {
        const QJsonObject sflow = layers["sflow"].toObject();
        TsharkSflowDatagram& d = datagrams.emplace_back();
        d.sequence = sflow["sflow_245.sequence_number"].toString().toUInt();
        d.agent = sflow["sflow_245.agent"].toString();
        d.captureMs = Milliseconds(layers["frame"].toObject()["frame.time_epoch"].toString());
        for (const bool flow : {true, false}) {
            const QString prefix = flow ? QStringLiteral("Flow sample, seq ")
                                        : QStringLiteral("Counters sample, seq ");
            for (const QJsonObject& body : Numbered(sflow, prefix)) {
                TsharkSflowSample& sample = d.samples.emplace_back();
                sample.flow = flow;
                sample.body = body;
                const QString kind = flow ? QStringLiteral("sflow.flow_sample.")
                                          : QStringLiteral("sflow.counters_sample.");
                sample.sequence = body[kind + "sequence_number"].toString().toUInt();
                sample.source =
                    std::uint64_t{body[kind + (flow ? "source_id_class" : "source_id_type")]
                                      .toString()
                                      .toUInt()}
                        << 32 |
                    body[kind + (flow ? "index" : "source_id_index")].toString().toUInt();
                if (!flow)
                    continue;
                const QJsonObject header = body["Raw packet header"].toObject();
                sample.frameLength =
                    header["sflow_245.header.frame_length"].toString().toStdString();
                const QJsonObject tree = header["sflow_245.header_tree"].toObject();
                for (const char* ip : {"ip", "ipv6"}) {
                    const QJsonObject layer = tree[QString::fromLatin1(ip)].toObject();
                    const QString src = layer[QString::fromLatin1(ip) + ".src"].toString();
                    if (src.isEmpty())
                        continue;
                    const QString dst = layer[QString::fromLatin1(ip) + ".dst"].toString();
                    QString srcPort, dstPort;
                    for (const char* l4 : {"tcp", "udp"}) {
                        const QJsonObject t = tree[QString::fromLatin1(l4)].toObject();
                        if (!t.isEmpty()) {
                            srcPort = t[QString::fromLatin1(l4) + ".srcport"].toString();
                            dstPort = t[QString::fromLatin1(l4) + ".dstport"].toString();
                        }
                    }
                    sample.from = Endpoint(src, srcPort);
                    sample.to = Endpoint(dst, dstPort);
                }
            }
        }
        // Every sample was read: none hid another under the same key.
        EXPECT_EQ(d.samples.size(), sflow["sflow_245.numsamples"].toString().toUInt())
            << "datagram " << d.sequence;
    }
    return datagrams;
}

// The flow lines of the log (the header first) are the flow samples with IP
// addresses of `datagrams`, in order; with `captureTimes`, at their datagram's
// capture time.
void ExpectSameSamples(const std::vector<TsharkSflowDatagram>& datagrams,
                       const std::vector<std::string>& log, bool captureTimes) {
    std::size_t line = 1;
    for (const TsharkSflowDatagram& d : datagrams)
        for (const TsharkSflowSample& sample : d.samples) {
            if (!sample.flow || sample.from.isEmpty())
                continue;
            ASSERT_LT(line, log.size());
            SCOPED_TRACE(log[line]);
            const QStringList fields = QString::fromStdString(log[line++]).split(u',');
            ASSERT_EQ(fields.size(), 6);
            EXPECT_EQ(fields[3], sample.from);
            EXPECT_EQ(fields[4], sample.to);
            EXPECT_EQ(fields[5].toStdString(), sample.frameLength);
            EXPECT_EQ(fields[1], fields[2]); // a sample is an instant
            if (captureTimes) {
                const std::int64_t shown = InstantOf(fields[1].toStdString());
                EXPECT_TRUE(shown <= d.captureMs && d.captureMs < shown + 1000) << d.captureMs;
            }
        }
    EXPECT_EQ(line, log.size());
}

// What a sequence of numbers says: how many are missing between the lowest
// and the highest, and how many came behind a higher one.
struct SequenceGaps {
    std::uint64_t missed = 0, outOfOrder = 0;
};
SequenceGaps GapsOf(const std::vector<std::uint32_t>& numbers) {
    SequenceGaps gaps;
    if (numbers.empty())
        return gaps;
    std::uint32_t highest = numbers[0], lowest = numbers[0];
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        gaps.outOfOrder += numbers[i] < highest;
        highest = std::max(highest, numbers[i]);
        lowest = std::min(lowest, numbers[i]);
    }
    std::vector<std::uint32_t> unique = numbers;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    gaps.missed = std::uint64_t{highest} - lowest + 1 - unique.size();
    return gaps;
}

TEST_F(SflowInterop, PmacctdSamplesAndSequencesAreAsTsharkDecodesThem) {
    const QString capture = Path("sflow.pcap");
    CaptureExport(capture, [&] { ExportWithPmacctd(kMixedTraffic); });
    const std::vector<TsharkSflowDatagram> datagrams = TsharkSflow(capture, port);
    ASSERT_FALSE(datagrams.empty());

    // The figures tshark's decode gives: lines, sequence numbers, formats.
    std::size_t lines = 0, flowSamples = 0, counterSamples = 0;
    std::vector<std::uint32_t> sequence;
    std::map<std::pair<bool, std::uint64_t>, std::vector<std::uint32_t>> sampleSequences;
    std::map<std::pair<bool, int>, std::uint64_t> formats; // (counters, format): records
    std::optional<QJsonObject> latestCounters;
    for (const TsharkSflowDatagram& d : datagrams) {
        EXPECT_EQ(d.agent, QString::fromLatin1(kAgent));
        sequence.push_back(d.sequence);
        for (const TsharkSflowSample& sample : d.samples) {
            flowSamples += sample.flow;
            counterSamples += !sample.flow;
            lines += sample.flow && !sample.from.isEmpty();
            sampleSequences[{sample.flow, sample.source}].push_back(sample.sequence);
            for (const QJsonValue& record : sample.body) {
                const QJsonObject r = record.toObject();
                const QJsonValue format = r[sample.flow ? "sflow_245.flow_record_format"
                                                        : "sflow_245.counters_record_format"];
                if (!format.isString())
                    continue;
                ++formats[{!sample.flow, format.toString().toInt()}];
                if (r.contains("sflow_245.ifinoct"))
                    latestCounters = r;
            }
        }
    }
    EXPECT_GE(lines, 500u); // most of the conversations' packets
    StopAfterLines(lines);
    ExpectSameSamples(datagrams, log.Lines(), false);

    const ExporterSnapshot live = control.ExportersSnapshot();
    const auto agent =
        std::find_if(live.streams.begin(), live.streams.end(),
                     [](const StreamFigures& s) { return s.key.sflow && s.key.address == kAgent; });
    ASSERT_NE(agent, live.streams.end());
    const SequenceGaps datagramGaps = GapsOf(sequence);
    std::uint64_t samplesMissed = 0;
    for (const auto& [source, numbers] : sampleSequences)
        samplesMissed += GapsOf(numbers).missed;
    EXPECT_EQ(agent->datagrams, datagrams.size());
    EXPECT_EQ(agent->records, flowSamples);
    EXPECT_EQ(agent->missed, datagramGaps.missed);
    EXPECT_EQ(agent->outOfOrder, datagramGaps.outOfOrder);
    EXPECT_EQ(agent->sflow.samplesMissed, samplesMissed);
    EXPECT_EQ(agent->restarts, 0u);

    // What the agent sends, as the Templates window's sFlow tab shows it.
    std::map<std::pair<bool, int>, std::uint64_t> ours;
    std::uint64_t flowsCounted = 0, countersCounted = 0;
    for (const SflowSourceFigures& source : agent->sflow.sources) {
        for (const SflowFormatCount& f : source.formats)
            ours[{f.counters, static_cast<int>(f.format)}] += f.records;
        flowsCounted += source.flowSamples;
        countersCounted += source.counterSamples;
    }
    EXPECT_EQ(ours, formats);
    EXPECT_EQ(flowsCounted, flowSamples);
    EXPECT_EQ(countersCounted, counterSamples);
    if (latestCounters) {
        const auto withCounters =
            std::find_if(agent->sflow.sources.begin(), agent->sflow.sources.end(),
                         [](const SflowSourceFigures& s) { return s.interface.has_value(); });
        ASSERT_NE(withCounters, agent->sflow.sources.end());
        const netflow::SflowInterfaceCounters& c = *withCounters->interface;
        EXPECT_EQ(QString::number(c.inOctets), (*latestCounters)["sflow_245.ifinoct"].toString());
        EXPECT_EQ(QString::number(c.outOctets), (*latestCounters)["sflow_245.ifoutoct"].toString());
        EXPECT_EQ(QString::number(c.ifSpeed), (*latestCounters)["sflow_245.ifspeed"].toString());
        EXPECT_EQ(QString::number(c.ifIndex), (*latestCounters)["sflow_245.ifindex"].toString());
    }

    // The capture read from the command line, with its Exporters table.
    const QString table = Path("exporters.csv");
    ExpectSameSamples(datagrams, ReadWithProgram(capture, port, {"--sflow", "--exporters", table}),
                      true);
    QFile csv(table);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"));
    const QStringList titles = rows.value(0).split(u',');
    const auto row = std::find_if(rows.begin(), rows.end(), [](const QString& r) {
        return r.startsWith(QString::fromLatin1(kAgent) + u',');
    });
    ASSERT_NE(row, rows.end()) << rows.join(u'\n').toStdString();
    const QStringList cells = row->split(u',');
    const auto cell = [&](const char* title) {
        return cells.value(titles.indexOf(QString::fromLatin1(title))).toStdString();
    };
    EXPECT_EQ(cell("Version"), "sFlow v5");
    EXPECT_EQ(cell("Datagrams"), std::to_string(datagrams.size()));
    EXPECT_EQ(cell("Records"), std::to_string(flowSamples));
    EXPECT_EQ(cell("Out of order"), std::to_string(datagramGaps.outOfOrder));
    EXPECT_EQ(cell("Restarts"), "0");
    EXPECT_TRUE(QString::fromStdString(cell("Missed"))
                    .startsWith(QString::number(datagramGaps.missed) + u' '))
        << cell("Missed");
    std::printf("sFlow from pmacctd: compared %zu datagrams, %zu flow samples (%zu lines, live "
                "and --read), %zu counter samples, %zu record formats; sequence numbers %u to %u, "
                "%llu missed, %llu out of order, %llu samples missed\n",
                datagrams.size(), flowSamples, lines, counterSamples, formats.size(),
                *std::min_element(sequence.begin(), sequence.end()),
                *std::max_element(sequence.begin(), sequence.end()),
                static_cast<unsigned long long>(datagramGaps.missed),
                static_cast<unsigned long long>(datagramGaps.outOfOrder),
                static_cast<unsigned long long>(samplesMissed));
}

} // namespace

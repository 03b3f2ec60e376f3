// The program without a window: options from one table, exit statuses, and
// a capture read to a file run as a script would, with no display at all.
#include "main/commandline.h"

#include "capture/pcapwriter.h"
#include "findings/findingstreams.h"
#include "hardening/devicenode.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QString DataFile(const char* name) {
    return QDir(QStringLiteral(TREVANIX_CAPTURE_TEST_DATA)).filePath(QString::fromLatin1(name));
}

TEST(CommandLineOptions, BadUsageSaysWhat) {
    const struct {
        std::vector<std::string> arguments;
        std::string problem;
    } cases[] = {
        {{}, "--read FILE is needed"},
        {{"--flow"}, "--read FILE is needed"},
        {{"--read"}, "--read needs FILE"},
        {{"--read", "a.pcap", "--port", "65536"},
         "--port: the port must be a number from 0 to 65535"},
        {{"--read", "a.pcap", "--port", "-1"}, "--port: the port must be a number from 0 to 65535"},
        {{"--read", "a.pcap", "--port=20x"}, "--port: the port must be a number from 0 to 65535"},
        {{"--read", "a.pcap", "--flow=1"}, "--flow takes no value"},
        {{"--read", "a.pcap", "--v9ipfix"}, "--v9ipfix needs --flow"},
        {{"--read", "a.pcap", "-x"}, "unknown option -x"},
        {{"--read", ""}, "--read: the file name is empty"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseCommandLine(c.arguments, problem));
        EXPECT_EQ(problem, c.problem);
    }
    std::string problem;
    const auto line = ParseCommandLine({"--read=a.pcap", "--flow", "--v9ipfix", "--port", "0",
                                        "--output", "o", "--exporters", "e"},
                                       problem);
    ASSERT_TRUE(line) << problem;
    EXPECT_EQ(line->read, QStringLiteral("a.pcap"));
    EXPECT_TRUE(line->flow && line->v9ipfix);
    EXPECT_EQ(line->port, std::optional<std::uint16_t>(0));
    EXPECT_EQ(line->output, QStringLiteral("o"));
    EXPECT_EQ(line->exporters, QStringLiteral("e"));
}

TEST(CommandLineOptions, UsageAndHelpComeFromTheTable) {
    EXPECT_EQ(UsageLine(), "Usage: trevanix --read FILE [--flow] [--v9ipfix] [--port N] "
                           "[--output FILE] [--exporters FILE] [--findings FILE] [--rates FILE]");
    const std::string help = HelpText();
    for (const CommandOption& option : CommandOptions())
        EXPECT_NE(help.find(std::string(option.name)), std::string::npos) << option.name;
    const std::string statuses = help.substr(help.find("Exit status:"));
    for (const int status : {kExitRead, kExitCaptureFailed, kExitBadUsage, kExitErrorFindings})
        EXPECT_NE(statuses.find(' ' + std::to_string(status) + ' '), std::string::npos) << status;
}

struct ProgramRun {
    int status = -1;
    QByteArray out, err;
};

// The program itself, as a script runs it: no display, UTC, the C locale.
ProgramRun RunProgram(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TREVANIX_PROGRAM), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(CommandLineProgram, ReadsACaptureWithoutADisplay) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString output = folder.filePath(QStringLiteral("log.txt"));
    const QString exporters = folder.filePath(QStringLiteral("exporters.csv"));
    const ProgramRun run = RunProgram({"--read", DataFile("raw.pcap"), "--flow", "--port", "2055",
                                       "--output", output, "--exporters", exporters});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, ""); // no progress line: not a terminal
    EXPECT_EQ(run.out, "");
    // The v5 record of tools/make-test-captures.py: first 500 ms and last
    // 900 ms after boot, exported at uptime 1000 ms.
    EXPECT_EQ(ReadBytes(output).toStdString(),
              "time,start,end,source,destination,size\r\n"
              "14 Nov 2023 22:13:20,14 Nov 2023 22:13:19,14 Nov 2023 22:13:20,10.0.0.1:1000,"
              "10.0.1.1:53,100\r\n"
              "14 Nov 2023 22:13:21,14 Nov 2023 22:13:20,14 Nov 2023 22:13:21,10.0.0.1:1000,"
              "10.0.1.1:53,100\r\n");
    const QByteArray csv = ReadBytes(exporters);
    EXPECT_TRUE(csv.startsWith("Exporter,Version,Stream,")) << csv.toStdString();
    EXPECT_TRUE(csv.contains("\r\n192.0.2.10:5000,v5,")) << csv.toStdString();
    EXPECT_TRUE(csv.contains("\r\n[2001:db8::b]:5000,v5,") || csv.contains("\r\n2001:db8::b"))
        << csv.toStdString();

    // To standard output, the same text.
    const ProgramRun toOut = RunProgram({"--read", DataFile("raw.pcap"), "--flow"});
    EXPECT_EQ(toOut.status, 0);
    EXPECT_EQ(toOut.out, ReadBytes(output));
}

TEST(CommandLineProgram, FindingsGoToTheirFileAndAnErrorGivesExitStatus3) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString findings = folder.filePath(QStringLiteral("findings.csv"));
    // A v5 exporter that sends a datagram whose count is 0: an error.
    const ProgramRun faulty =
        RunProgram({"--read", DataFile("v5-count-zero.pcap"), "--output",
                    folder.filePath(QStringLiteral("log.txt")), "--findings", findings});
    EXPECT_EQ(faulty.status, kExitErrorFindings) << faulty.err.toStdString();
    const QByteArray csv = ReadBytes(findings);
    EXPECT_TRUE(csv.startsWith("Exporter,Stream,Severity,Code,")) << csv.toStdString();
    EXPECT_TRUE(csv.contains(",error,v5-count-range,")) << csv.toStdString();
    EXPECT_TRUE(csv.endsWith("\r\n"));

    // Without --findings the same capture reads as any other.
    EXPECT_EQ(RunProgram({"--read", DataFile("v5-count-zero.pcap")}).status, kExitRead);

    // A clean capture: the file has its header and no error, and the status is 0.
    const ProgramRun clean = RunProgram({"--read", DataFile("raw.pcap"), "--findings", findings});
    EXPECT_EQ(clean.status, kExitRead) << clean.err.toStdString();
    EXPECT_FALSE(ReadBytes(findings).contains(",error,"));
}

// --rates: each stream's seconds in the capture's time, with the first time
// a finding was raised marked in its second.
TEST(CommandLineProgram, RatesGoToTheirFileSecondBySecondInTheCapturesTime) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString rates = folder.filePath(QStringLiteral("rates.csv"));
    const QString log = folder.filePath(QStringLiteral("log.txt"));
    const ProgramRun run =
        RunProgram({"--read", DataFile("v5-count-zero.pcap"), "--output", log, "--rates", rates});
    EXPECT_EQ(run.status, kExitRead) << run.err.toStdString();
    // One record and one datagram in each second, the second's a count of
    // 0 (no record counted); the exporter's clock is 123 ms behind, then
    // 1,123 ms.
    EXPECT_EQ(ReadBytes(rates).toStdString(),
              "time_utc,unix_time,seconds,exporter,version,stream,records_per_s,datagrams_per_s,"
              "missed_per_s,agent_drops_per_s,host_drops_per_s,clock_offset_ms,markers\r\n"
              "2023-11-14 22:13:20Z,1700000000,1,192.0.2.25:5000,v5,engine 0/0,1,1,0,0,,123,\r\n"
              "2023-11-14 22:13:21Z,1700000001,1,192.0.2.25:5000,v5,engine 0/0,0,1,0,0,,1123,"
              "v5-count-range\r\n");
}

TEST(CommandLineProgram, CorrectExportersPaddedOrRestartedFromAHighNumberShowNoFault) {
    using namespace findingtest;
    // IPFIX: 36-byte records in data sets padded to 8 bytes with 4 zero bytes.
    Templated ipfix;
    ipfix.fields = {{8, 4}, {12, 4}, {152, 8}, {153, 8}, {1, 8}, {2, 4}};
    ipfix.recordsPer = 4;
    ipfix.padding = 4;
    ipfix.record = [](int, int, std::int64_t exportMs, std::uint32_t) {
        return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                       Be(static_cast<std::uint64_t>(exportMs - 2000), 8),
                       Be(static_cast<std::uint64_t>(exportMs - 1000), 8), Be(100, 8), Be(1, 4)});
    };
    // Both restart after ten messages, from sequence number 3,000,000,000
    // back to 0, while the v9 uptime runs on.
    ipfix.patch = [](int i, WireBytes& b, std::int64_t&) {
        SetBe(b, 8, i < 10 ? 3'000'000'000u + 4u * i : 4u * (i - 10), 4);
    };
    Templated v9;
    v9.version = 9;
    v9.patch = [](int i, WireBytes& b, std::int64_t&) {
        SetBe(b, 12, i < 10 ? 3'000'000'000u + i : i - 10u, 4);
    };
    std::string capture;
    AppendPcapFileHeader(capture);
    for (const auto& [stream, port] :
         {std::pair{TemplatedStream(ipfix), 4739}, std::pair{TemplatedStream(v9), 2055}})
        for (const Sent& sent : stream) {
            CapturedDatagram datagram;
            datagram.arrivalNs = sent.arrivalMs * 1'000'000;
            datagram.ends.source = {192, 0, 2, 10};
            datagram.ends.destination = {192, 0, 2, 1};
            datagram.ends.sourcePort = static_cast<std::uint16_t>(port);
            datagram.ends.destinationPort = static_cast<std::uint16_t>(port);
            datagram.payload = sent.bytes;
            AppendPcapPacket(capture, datagram);
        }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("correct.pcap"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(capture.data(), static_cast<qint64>(capture.size())),
              static_cast<qint64>(capture.size()));
    file.close();

    const QString findings = folder.filePath(QStringLiteral("findings.csv"));
    const ProgramRun run =
        RunProgram({"--read", path, "--flow", "--v9ipfix", "--output",
                    folder.filePath(QStringLiteral("log.txt")), "--findings", findings});
    EXPECT_EQ(run.status, kExitRead) << run.err.toStdString();
    const QByteArray csv = ReadBytes(findings);
    EXPECT_FALSE(csv.contains(",error,")) << csv.toStdString();
    EXPECT_FALSE(csv.contains(",warning,")) << csv.toStdString();
    // Each stream's restart is a note, as the Restarts column counts it.
    EXPECT_EQ(csv.count(",note,restart,"), 2) << csv.toStdString();
}

TEST(CommandLineProgram, ExitStatusesAndMessages) {
    const ProgramRun cut = RunProgram({"--read", DataFile("cut.pcap")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_TRUE(cut.out.startsWith("time,version,count,peer\r\n"));
    EXPECT_EQ(cut.out.count("\r\n"), 3); // the header and both packets before the cut
    EXPECT_TRUE(cut.err.endsWith("cut.pcap\": cut short after 2 packets.\n"))
        << cut.err.toStdString();

    const ProgramRun text = RunProgram({"--read", DataFile("text.pcap")});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_TRUE(text.err.endsWith("text.pcap\": not a pcap or pcapng capture.\n"));

    const ProgramRun missing = RunProgram({"--read", DataFile("fragment-missing.pcap")});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.err, "Left out: 1 fragmented datagram incomplete.\n");

    const ProgramRun usage = RunProgram({"--port", "99999"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.toStdString(),
              "trevanix: --port: the port must be a number from 0 to 65535\n" + UsageLine() + "\n");

    const ProgramRun version = RunProgram({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Trevanix 1.1\n");

    const ProgramRun help = RunProgram({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith(QByteArray::fromStdString(UsageLine())));

    QTemporaryDir folder;
    const ProgramRun unwritable = RunProgram({"--read", DataFile("raw.pcap"), "--output",
                                              folder.filePath(QStringLiteral("no/log.txt"))});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(unwritable.err.startsWith("Cannot create file \"")) << unwritable.err.toStdString();
}

TEST(CommandLineProgram, AnOutputThatTakesNothingIsAWriteError) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString full = folder.filePath(QStringLiteral("full"));
    if (!MakeDeviceNode(full, Device::Full))
        GTEST_SKIP() << "may not create device nodes";
    const ProgramRun run = RunProgram({"--read", DataFile("raw.pcap"), "--flow", "--output", full});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Stream write error\n");
    EXPECT_TRUE(IsCharacterDevice(full));
}

} // namespace

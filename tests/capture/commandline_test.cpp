// The program without a window: options from one table, exit statuses, and
// a capture read to a file run as a script would, with no display at all.
#include "main/commandline.h"

#include "capture/pcapwriter.h"
#include "findings/findingstreams.h"
#include "hardening/devicenode.h"
#include "support/sflowbuilder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// TREVANIX_CAPTURE_TEST_DATA is a folder path supplied to the build; the named capture files are
// read from it.
QString DataFile(const char* name) {
    return QDir(QStringLiteral(TREVANIX_CAPTURE_TEST_DATA)).filePath(QString::fromLatin1(name));
}

TEST(CommandLineOptions, BadUsageSaysWhat) {
    // Each case gives the arguments and the exact problem text the parser must report.
    const struct {
        std::vector<std::string> arguments;
        std::string problem;
    } cases[] = {
        {{}, "one of --read, --listen, --replay is needed"},
        {{"--flow"}, "one of --read, --listen, --replay is needed"},
        {{"--read"}, "--read needs FILE"},
        {{"--read", "a.pcap", "--port", "65536"},
         "--port: the port must be a number from 0 to 65535"},
        {{"--read", "a.pcap", "--port", "-1"}, "--port: the port must be a number from 0 to 65535"},
        {{"--read", "a.pcap", "--port=20x"}, "--port: the port must be a number from 0 to 65535"},
        {{"--read", "a.pcap", "--flow=1"}, "--flow takes no value"},
        {{"--read", "a.pcap", "--v9ipfix"}, "--v9ipfix needs --flow"},
        {{"--read", "a.pcap", "-x"}, "unknown option -x"},
        {{"--read", ""}, "--read: the file name is empty"},
        {{"--read", "a.pcap", "--dump", "0"},
         "--dump: \"0\" is not a datagram number from 1 on or a range N-M of them"},
        {{"--read", "a.pcap", "--dump", "3,5-4"},
         "--dump: \"5-4\" is not a datagram number from 1 on or a range N-M of them"},
        {{"--read", "a.pcap", "--dump", "2,"},
         "--dump: \"\" is not a datagram number from 1 on or a range N-M of them"},
    };
    // For every case, parsing must fail and set problem to exactly that case's text.
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseCommandLine(c.arguments, problem));
        EXPECT_EQ(problem, c.problem);
    }
    std::string problem;
    // Both "--read=a.pcap" and the two-word "--port 0" forms are accepted. Port 0 lies in the
    // allowed 0 to 65535 range.
    const auto line = ParseCommandLine({"--read=a.pcap", "--flow", "--v9ipfix", "--port", "0",
                                        "--output", "o", "--exporters", "e"},
                                       problem);
    ASSERT_TRUE(line) << problem;
    EXPECT_EQ(line->read, QStringLiteral("a.pcap"));
    EXPECT_TRUE(line->flow && line->v9ipfix);
    // The port is optional, so an explicit 0 is held as a value and kept apart from "not given".
    EXPECT_EQ(line->port, std::optional<std::uint16_t>(0));
    EXPECT_EQ(line->output, QStringLiteral("o"));
    EXPECT_EQ(line->exporters, QStringLiteral("e"));
}

// The usage line must begin with every option in this order and form.
TEST(CommandLineOptions, UsageAndHelpComeFromTheTable) {
    EXPECT_TRUE(UsageLine().starts_with(
        "Usage: trevanix (--read FILE | --listen [ADDRESS]:PORT | --replay FILE) [--flow] "
        "[--v9ipfix] [--sflow] [--port N] [--output FILE] [--exporters FILE] [--findings FILE]"))
        << UsageLine();
    const std::string help = HelpText();
    // Every option in the table must be named somewhere in the help text.
    for (const CommandOption& option : CommandOptions())
        EXPECT_NE(help.find(std::string(option.name)), std::string::npos) << option.name;
    // Each exit status must appear with a space on both sides after the "Exit status:" heading.
    // That way a status such as 1 is not found inside another number.
    const std::string statuses = help.substr(help.find("Exit status:"));
    for (const int status : {kExitRead, kExitCaptureFailed, kExitBadUsage, kExitErrorFindings})
        EXPECT_NE(statuses.find(' ' + std::to_string(status) + ' '), std::string::npos) << status;
}

// status stays -1 unless the program exited normally.
struct ProgramRun {
    int status = -1;
    QByteArray out, err;
};

// The program itself, as a script runs it: no display, UTC, the C locale.
ProgramRun RunProgram(const QStringList& arguments) {
    // The program is run as a script would run it. Removing the display variables leaves no window
    // system, and TZ=UTC with LC_ALL=C fixes the time and number text the expected outputs are
    // written in.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    // TREVANIX_PROGRAM is the built program's path, supplied to the build.
    process.start(QStringLiteral(TREVANIX_PROGRAM), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    // A crash or a kill gives -1 rather than an exit code.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// A file that cannot be opened gives "<unreadable>" rather than empty bytes. An expected empty
// file therefore still fails, and the failure shows why.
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
    // Standard error must be empty as well: output does not go to a terminal, so no progress line
    // is printed.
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
    // The IPv6 exporter is accepted either as [address]:port or as the bare address.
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
    // With --findings, an error-level finding makes the exit status kExitErrorFindings.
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

TEST(CommandLineProgram, JsonLinesHoldEveryRecordAndTheFindings) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString json = folder.filePath(QStringLiteral("records.jsonl"));
    const ProgramRun run = RunProgram({"--read", DataFile("v5-count-zero.pcap"), "--output",
                                       folder.filePath(QStringLiteral("log.txt")), "--json", json});
    EXPECT_EQ(run.status, kExitRead) << run.err.toStdString();
    // Splitting on '\n' leaves an empty last element when the text ends in a newline. At least two
    // elements means at least one line.
    const QList<QByteArray> lines = ReadBytes(json).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.back().isEmpty()); // every line ends in \n
    EXPECT_TRUE(lines.front().startsWith(R"({"kind":"record","exporter":")"))
        << lines.front().toStdString();
    EXPECT_TRUE(lines.front().contains(R"("arrival":"2023-11-14T22:13:)"));
    // lines[size - 2] is the last full line; the finding comes after the record lines.
    EXPECT_TRUE(lines[lines.size() - 2].contains(R"("code":"v5-count-range","severity":"error")"))
        << ReadBytes(json).toStdString();

    // Records alone: no finding line.
    const ProgramRun records = RunProgram({"--read", DataFile("v5-count-zero.pcap"), "--output",
                                           folder.filePath(QStringLiteral("log.txt")), "--json",
                                           json, "--json-records-only"});
    EXPECT_EQ(records.status, kExitRead);
    EXPECT_FALSE(ReadBytes(json).contains(R"("kind":"finding")"));
    EXPECT_TRUE(ReadBytes(json).startsWith(R"({"kind":"record")"));

    // A file that cannot be made: the error box's words, status 1.
    const ProgramRun bad = RunProgram({"--read", DataFile("raw.pcap"), "--output",
                                       folder.filePath(QStringLiteral("log.txt")), "--json",
                                       folder.filePath(QStringLiteral("no/such/folder/x.jsonl"))});
    EXPECT_EQ(bad.status, kExitCaptureFailed);
    EXPECT_TRUE(bad.err.contains("Cannot create file")) << bad.err.toStdString();
}

// --rates: each stream's seconds in the capture's time, with the first time
// a finding was raised marked in its second.
TEST(CommandLineProgram, RatesGoToTheirFileSecondBySecondInTheCapturesTime) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString rates = folder.filePath(QStringLiteral("rates.csv"));
    const QString log = folder.filePath(QStringLiteral("log.txt"));
    // The rates go to their own file, with the log written apart from them.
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
    // Each record's first and last times are 2000 and 1000 ms before its export time, so their
    // times agree with the message's own.
    ipfix.record = [](int, int, std::int64_t exportMs, std::uint32_t) {
        return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                       Be(static_cast<std::uint64_t>(exportMs - 2000), 8),
                       Be(static_cast<std::uint64_t>(exportMs - 1000), 8), Be(100, 8), Be(1, 4)});
    };
    // Both restart after ten messages, from sequence number 3,000,000,000
    // back to 0, while the v9 uptime runs on.
    ipfix.patch = [](int i, WireBytes& b, std::int64_t&) {
        // Offset 8 of an IPFIX header is the sequence number, which counts records: it steps by 4,
        // one per record in a message. Message 9 has 3,000,000,036 and message 10 has 0.
        SetBe(b, 8, i < 10 ? 3'000'000'000u + 4u * i : 4u * (i - 10), 4);
    };
    Templated v9;
    v9.version = 9;
    v9.patch = [](int i, WireBytes& b, std::int64_t&) {
        // Offset 12 of a v9 header is the sequence number, which counts messages and so steps by
        // 1. It falls from 3,000,000,009 at message 9 to 0 at message 10.
        SetBe(b, 12, i < 10 ? 3'000'000'000u + i : i - 10u, 4);
    };
    std::string capture;
    // The whole capture is built in memory, a file header followed by each packet, then written
    // out in one call below.
    AppendPcapFileHeader(capture);
    // Both streams share one source address but use different ports: 4739 for IPFIX and 2055 for
    // v9.
    for (const auto& [stream, port] :
         {std::pair{TemplatedStream(ipfix), 4739}, std::pair{TemplatedStream(v9), 2055}})
        for (const Sent& sent : stream) {
            CapturedDatagram datagram;
            // Converts milliseconds to the nanoseconds the capture stores.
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
    // Correct padding and a restart from a high number must raise no error and no warning.
    EXPECT_FALSE(csv.contains(",error,")) << csv.toStdString();
    EXPECT_FALSE(csv.contains(",warning,")) << csv.toStdString();
    // Each stream's restart is a note, as the Restarts column counts it.
    EXPECT_EQ(csv.count(",note,restart,"), 2) << csv.toStdString();
}

TEST(CommandLineProgram, SflowIsDecodedOnlyWhenAsked) {
    std::string capture;
    AppendPcapFileHeader(capture);
    for (std::uint32_t i = 1; i <= 3; ++i) {
        SflowDatagramPlan plan;
        // Sequences 1, 2 and 4, so exactly one datagram is missing in between.
        plan.sequence = i == 3 ? 4 : i; // datagram 3 lost on the way
        plan.samples = {SflowUdpSample(i, "10.0.0.1", "10.0.0.2", 5353, 53, 100 + i)};
        CapturedDatagram datagram;
        // The datagrams arrive one second apart.
        datagram.arrivalNs = (1'700'000'000'000 + i * 1000) * 1'000'000;
        datagram.ends.source = {192, 0, 2, 10};
        datagram.ends.destination = {192, 0, 2, 1};
        datagram.ends.sourcePort = 50000;
        datagram.ends.destinationPort = 6343;
        const WireBytes bytes = plan.Build();
        datagram.payload = bytes;
        AppendPcapPacket(capture, datagram);
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("sflow.pcap"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(capture.data(), static_cast<qint64>(capture.size())),
              static_cast<qint64>(capture.size()));
    file.close();

    const QString exporters = folder.filePath(QStringLiteral("exporters.csv"));
    const ProgramRun decoded =
        RunProgram({"--read", path, "--flow", "--sflow", "--exporters", exporters});
    EXPECT_EQ(decoded.status, kExitRead) << decoded.err.toStdString();
    // Four line ends: the header and one line for each datagram's single UDP sample. The third
    // sample's size is 100 + 3 = 103.
    EXPECT_EQ(decoded.out.count("\r\n"), 4) << decoded.out.toStdString();
    EXPECT_TRUE(decoded.out.contains(",10.0.0.1:5353,10.0.0.2:53,103\r\n"))
        << decoded.out.toStdString();
    const QByteArray table = ReadBytes(exporters);
    // The table row for the sFlow exporter. The single missing sequence shows as "1 datagram".
    EXPECT_TRUE(table.contains("\r\n192.0.2.10,sFlow v5,sub-agent 0,3,3,")) << table.toStdString();
    EXPECT_TRUE(table.contains(",1 datagram,0,")) << table.toStdString();

    // Without --sflow: the header alone, as for any datagram of version 0.
    const ProgramRun plain = RunProgram({"--read", path, "--flow"});
    EXPECT_EQ(plain.status, kExitRead);
    // Only the header line: without --sflow these datagrams give no record.
    EXPECT_EQ(plain.out.count("\r\n"), 1) << plain.out.toStdString();
}

TEST(CommandLineProgram, ExitStatusesAndMessages) {
    const ProgramRun cut = RunProgram({"--read", DataFile("cut.pcap")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_TRUE(cut.out.startsWith("time,version,count,peer\r\n"));
    // The packets before the cut are still written, and the status is 1.
    EXPECT_EQ(cut.out.count("\r\n"), 3); // the header and both packets before the cut
    EXPECT_TRUE(cut.err.endsWith("cut.pcap\": cut short after 2 packets.\n"))
        << cut.err.toStdString();

    // A file that is not a capture gives no output at all, only the message.
    const ProgramRun text = RunProgram({"--read", DataFile("text.pcap")});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_TRUE(text.err.endsWith("text.pcap\": not a pcap or pcapng capture.\n"));

    // An incomplete fragmented datagram is left out with a note, and the status stays 0.
    const ProgramRun missing = RunProgram({"--read", DataFile("fragment-missing.pcap")});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.err, "Left out: 1 fragmented datagram incomplete.\n");

    // No --read is given, yet the port problem is the one reported, with status 2 and the usage
    // line after it.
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
    // The folder "no" does not exist, so the output file cannot be created.
    const ProgramRun unwritable = RunProgram({"--read", DataFile("raw.pcap"), "--output",
                                              folder.filePath(QStringLiteral("no/log.txt"))});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(unwritable.err.startsWith("Cannot create file \"")) << unwritable.err.toStdString();
}

// Each tree line is "offset length name". Children are indented by two spaces; for example, the
// 24-byte header plus one 48-byte record makes the 72-byte datagram.
TEST(CommandLineProgram, DumpWritesTheDecodeTreesOfTheChosenDatagrams) {
    // raw.pcap: two v5 datagrams of one record each.
    const ProgramRun both = RunProgram({"--read", DataFile("raw.pcap"), "--dump", "1-2"});
    EXPECT_EQ(both.status, kExitRead) << both.err.toStdString();
    const std::string out = both.out.toStdString();
    EXPECT_TRUE(out.starts_with("# datagram 1\n# arrived 14 Nov 2023 22:13:20\n# from "
                                "192.0.2.10:5000\n# length 72 bytes\n# version NetFlow v5\n"
                                "0 24 NetFlow v5 header\n  0 2 version = 5\n  2 2 count = 1\n"))
        << out;
    EXPECT_NE(out.find("24 48 record 1\n  24 4 srcaddr = 10.0.0.1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n# datagram 2\n"), std::string::npos) << out;
    // Dumping datagram 2 alone gives exactly the tail of the "1-2" output, starting at its
    // heading.
    EXPECT_EQ(RunProgram({"--read", DataFile("raw.pcap"), "--dump", "2"}).out.toStdString(),
              out.substr(out.find("# datagram 2")));

    // A finding's fault has a node of its own at its byte.
    const ProgramRun fault = RunProgram({"--read", DataFile("v5-count-zero.pcap"), "--dump", "2"});
    EXPECT_EQ(fault.status, kExitRead);
    EXPECT_TRUE(fault.out.contains("  2 2 fault = v5-count-range\n")) << fault.out.toStdString();

    // Datagrams past the end: what was there is written, and the status says.
    const ProgramRun past = RunProgram({"--read", DataFile("raw.pcap"), "--dump", "2,4-6,9"});
    EXPECT_EQ(past.status, kExitBadUsage);
    EXPECT_TRUE(past.out.startsWith("# datagram 2\n"));
    EXPECT_EQ(past.err, "trevanix: datagram 4-6,9 is not in the capture, which holds 2\n");
}

TEST(CommandLineProgram, AnOutputThatTakesNothingIsAWriteError) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString full = folder.filePath(QStringLiteral("full"));
    // The device takes no bytes, so every write fails. The test is skipped where creating device
    // nodes is not permitted.
    if (!MakeDeviceNode(full, Device::Full))
        GTEST_SKIP() << "may not create device nodes";
    const ProgramRun run = RunProgram({"--read", DataFile("raw.pcap"), "--flow", "--output", full});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Stream write error\n");
    // The output path must still be the device, so the program neither replaced nor removed it.
    EXPECT_TRUE(IsCharacterDevice(full));
}

} // namespace

// The program in a pipeline: listening without a window until a count, a
// time or a signal, and sending a capture on to a collector; compared with
// what --read makes of the same datagrams.
#include "main/commandline.h"

#include "capture/pcapwriter.h"
#include "findings/findingstreams.h"
#include "support/loopback.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace findingtest;

// Each bad command line in the table must be refused with exactly its message. Two good ones are
// then parsed field by field, and the usage text is checked by its opening.
TEST(PipelineOptions, EachModeTakesItsOwnOptions) {
    const struct {
        std::vector<std::string> arguments;
        std::string problem;
    } cases[] = {
        {{}, "one of --read, --listen, --replay is needed"},
        {{"--read", "a.pcap", "--listen", ":2055"}, "--read and --listen do not go together"},
        {{"--listen", "2055"}, "--listen: give the port after a colon, as in 127.0.0.1:2055"},
        {{"--listen", ":2055", "--port", "2055"}, "--port does not go with --listen"},
        {{"--read", "a.pcap", "--duration", "5"}, "--duration does not go with --read"},
        {{"--listen", ":2055", "--duration", "0"}, "--duration: give a number above 0"},
        {{"--listen", ":2055", "--datagrams", "-1"}, "--datagrams: give a whole number above 0"},
        {{"--listen", ":2055", "--forward", ":9995"},
         "--forward: give the address before the port, as in 127.0.0.1:2055"},
        {{"--replay", "a.pcap"}, "--replay needs --to HOST:PORT"},
        {{"--replay", "a.pcap", "--to", "h:1", "--flow"}, "--flow does not go with --replay"},
        {{"--replay", "a.pcap", "--to", "h:1", "--rate", "-2"}, "--rate: give a number, 0 or more"},
        {{"--replay", "a.pcap", "--to", "h:1", "--loop", "0"},
         "--loop: give a whole number above 0"},
        {{"--listen", ":2055", "--to", "h:1"}, "--to does not go with --listen"},
    };
    // `problem` is fresh for each case, so a message left from an earlier case cannot pass for
    // this one; the streamed text only labels a failure.
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseCommandLine(c.arguments, problem)) << c.problem;
        EXPECT_EQ(problem, c.problem);
    }
    std::string problem;
    // A listen on a bracketed IPv6 address, with --forward given once as a separate argument and
    // once in the --forward=VALUE form; both forwards are kept in order.
    const auto listen =
        ParseCommandLine({"--listen", "[::1]:2055", "--duration", "1.5", "--datagrams", "7",
                          "--forward", "192.0.2.1:9995", "--forward=[2001:db8::1]:2055",
                          "--progress", "--flow", "--findings", "f.csv"},
                         problem);
    ASSERT_TRUE(listen) << problem;
    EXPECT_TRUE(listen->listening);
    // The brackets are stripped from the stored host, while the forward's Text() below gives the
    // bracketed form back.
    EXPECT_EQ(listen->listen.host, "::1");
    EXPECT_EQ(listen->listen.port, 2055);
    EXPECT_EQ(listen->durationSeconds, 1.5);
    EXPECT_EQ(listen->datagrams, 7u);
    ASSERT_EQ(listen->forward.size(), 2u);
    EXPECT_EQ(listen->forward[1].Text(), "[2001:db8::1]:2055");
    // A --rate of 0 is accepted, since the table refuses only negatives, and it is held as a set
    // optional rather than an absent one.
    const auto replay = ParseCommandLine(
        {"--replay", "a.pcap", "--to", "127.0.0.1:2055", "--rate", "0", "--loop", "3"}, problem);
    ASSERT_TRUE(replay) << problem;
    EXPECT_EQ(replay->to->Text(), "127.0.0.1:2055");
    EXPECT_EQ(replay->rate, std::optional<double>(0));
    EXPECT_EQ(replay->loops, 3u);
    EXPECT_TRUE(UsageLine().starts_with(
        "Usage: trevanix (--read FILE | --listen [ADDRESS]:PORT | --replay FILE) [--flow]"))
        << UsageLine();
}

// The program as a script runs it: no display, UTC, the C locale.
QProcessEnvironment ScriptEnvironment() {
    // Starts from the caller's environment so paths and libraries still resolve. Only the display
    // variables are dropped, so no window can open, and time zone and locale are fixed so times
    // and numbers print alike on every machine.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return environment;
}

// A run of the program that this test talks to while it runs.
class Program {
public:
    // Standard error is the read channel, so waitForReadyRead in WaitForError wakes on the
    // messages the program writes there.
    explicit Program(const QStringList& arguments) {
        process_.setProcessEnvironment(ScriptEnvironment());
        process_.setReadChannel(QProcess::StandardError);
        process_.start(QStringLiteral(TREVANIX_PROGRAM), arguments);
    }
    // A run still going when the test ends, for example after an ASSERT returned early, is killed
    // rather than left behind; the wait lets the process be reaped.
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    // Waits until standard error holds `text` (at most 60 s).
    bool WaitForError(const QByteArray& text) {
        // Text builds up in err_ across calls, so a message read by an earlier wait still counts.
        // The loop gives up as soon as the process has ended, since no more text can come.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!err_.contains(text)) {
            if (std::chrono::steady_clock::now() > end || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(1000);
            err_ += process_.readAllStandardError();
        }
        return true;
    }
    void Terminate() { process_.terminate(); }
    // Returns the exit code of a normal exit, -1 when the process has not finished within 60 s,
    // and -2 when it crashed. Unread standard error is appended first, so Error() is complete.
    int Finish() {
        if (!process_.waitForFinished(60000))
            return -1;
        err_ += process_.readAllStandardError();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
    }
    const QByteArray& Error() const { return err_; }
    // Reads only the standard output not yet read, so a second call returns newer bytes alone.
    QByteArray Output() { return process_.readAllStandardOutput(); }

private:
    QProcess process_;
    QByteArray err_;
};

// A file that cannot be opened reads as a marker text rather than as empty, so a missing output
// never compares equal to an empty one.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The fields of a CSV line; quoted ones may hold commas.
std::vector<std::string> CsvFields(const QByteArray& line) {
    // Starts with one empty field, so an empty line gives one empty field and each unquoted comma
    // opens the next. Quote characters only flip the quoted state and are not kept, and carriage
    // returns are dropped so CRLF lines split cleanly: a,"b,c",d gives a, b,c and d.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else if (c != '\r')
            fields.back() += c;
    }
    return fields;
}

// Every line without the columns that hang on the arrival time.
std::vector<std::vector<std::string>> WithoutColumns(const QByteArray& text,
                                                     std::vector<std::size_t> dropped) {
    std::vector<std::vector<std::string>> lines;
    // Splitting on newlines leaves an empty last line after the final CRLF. Both texts compared
    // have it, so it does not upset the comparison, and an index in `dropped` past a line's fields
    // removes nothing.
    for (const QByteArray& line : text.split('\n')) {
        std::vector<std::string> kept;
        const std::vector<std::string> fields = CsvFields(line);
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (std::find(dropped.begin(), dropped.end(), i) == dropped.end())
                kept.push_back(fields[i]);
        lines.push_back(kept);
    }
    return lines;
}

// The same for a CSV table, its columns named by the header line, so that a
// column added to the table does not shift what is left out.
std::vector<std::vector<std::string>> WithoutNamedColumns(const QByteArray& text,
                                                          const std::vector<std::string>& names) {
    // The header is the text up to the first newline. A name not found fails the test and yields
    // header.size(), an index past every column, so nothing is dropped for it.
    const std::vector<std::string> header = CsvFields(text.left(text.indexOf('\n')));
    std::vector<std::size_t> dropped;
    for (const std::string& name : names) {
        const auto at = std::find(header.begin(), header.end(), name);
        EXPECT_NE(at, header.end()) << name;
        dropped.push_back(static_cast<std::size_t>(at - header.begin()));
    }
    return WithoutColumns(text, dropped);
}

// A v5 exporter whose clock agrees with this machine's, with an error (a
// datagram whose count is 0) and a gap in its sequence; each flow has a
// source address and a size of its own.
SentStream FaultyStreamOfNow(int datagrams) {
    // Whole seconds since the epoch. unix_secs at offset 8 makes the last datagram carry exactly
    // this second and the first one datagrams - 1 seconds earlier, so 8 datagrams run from now - 7
    // to now.
    const std::int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
    return V5Stream(datagrams, [&](int i, WireBytes& b, std::int64_t&) {
        SetBe(b, 8, static_cast<std::uint64_t>(nowSeconds - datagrams + 1 + i), 4);
        // The 30 records follow the 24-byte header at 48 bytes each. Each sets the source address
        // at offset 0 to end in bytes i and r, and the octet count at offset 20 to 100 * i + r: i
        // = 5, r = 29 gives 529.
        for (int r = 0; r < 30; ++r) {
            SetBe(b, 24 + 48 * r, 0x0A000000u | std::uint32_t(i) << 8 | std::uint32_t(r), 4);
            SetBe(b, 24 + 48 * r + 20, 100 * std::uint64_t(i) + std::uint64_t(r), 4);
        }
        // A count of 0 at offset 2 is the error that the findings report as v5-count-range.
        if (i == 3)
            SetBe(b, 2, 0, 2);
        // From the sixth datagram on, flow_sequence at offset 16 is set to 30 * (i + 1), for
        // example 180 at i = 5.
        if (i >= 5)
            SetBe(b, 16, 30 * static_cast<std::uint64_t>(i + 1), 4);
    });
}

// The capture of what `sender` sent, as a capture tool on loopback takes it.
QString WriteCaptureOf(const QTemporaryDir& folder, const SentStream& stream,
                       const LoopbackSender& sender, int port) {
    // Every packet gets one arrival time and the listening run's loopback ends, with the sender's
    // own port as source, so --read sees the exporter and peer the listener saw.
    std::string capture;
    AppendPcapFileHeader(capture);
    const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    for (const Sent& sent : stream) {
        CapturedDatagram datagram;
        datagram.arrivalNs = nowNs;
        datagram.ends.source = {127, 0, 0, 1};
        datagram.ends.destination = {127, 0, 0, 1};
        datagram.ends.sourcePort = static_cast<std::uint16_t>(sender.LocalPort());
        datagram.ends.destinationPort = static_cast<std::uint16_t>(port);
        datagram.payload = sent.bytes;
        AppendPcapPacket(capture, datagram);
    }
    // An empty path comes back when the file cannot be written in full.
    const QString path = folder.filePath(QStringLiteral("sent.pcap"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(capture.data(), qint64(capture.size())) != qint64(capture.size()))
        return {};
    return path;
}

QString Port(int port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// status stays -1 unless a run fills it in.
struct ListenRun {
    int status = -1;
    QByteArray log, findings, err;
};

// Listens, sends the stream, ends by --datagrams or by SIGTERM once every
// datagram is counted, and --reads the capture of the same stream.
void ListenAndRead(const SentStream& stream, bool bySignal, const QStringList& view,
                   ListenRun& listened, ListenRun& read) {
    // The folder and every file in it are removed when this function returns, after both runs have
    // been read back.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const int port = FreeLoopbackPort();
    const QString log = folder.filePath(QStringLiteral("listen.txt"));
    const QString findings = folder.filePath(QStringLiteral("listen.csv"));
    // --progress makes the program write its counts to standard error, which the SIGTERM case
    // waits on.
    QStringList arguments = {"--listen",   Port(port), "--output",  log,
                             "--findings", findings,   "--progress"};
    if (!bySignal)
        arguments << "--datagrams" << QString::number(stream.size());
    Program program(arguments + view);
    // Nothing may be sent before the socket is bound, or the datagrams would be lost. The ASSERT
    // returns from this function at once if the program never says it listens.
    ASSERT_TRUE(program.WaitForError("Listening on " + Port(port).toLatin1()))
        << program.Error().toStdString();
    LoopbackSender sender(port);
    for (const Sent& sent : stream)
        ASSERT_TRUE(sender.Send(sent.bytes));
    if (bySignal) {
        // The progress line that counts every datagram either follows a newline or opens standard
        // error, hence the two checks. Terminating earlier could lose datagrams still in the
        // socket and make the two runs differ.
        const QByteArray all = QByteArray::number(qsizetype(stream.size())) + " datagrams,";
        ASSERT_TRUE(program.WaitForError("\n" + all) || program.Error().startsWith(all))
            << program.Error().toStdString();
        // QProcess::terminate sends SIGTERM on Unix, the signal whose clean ending this case
        // tests.
        program.Terminate();
    }
    listened.status = program.Finish();
    listened.log = ReadBytes(log);
    listened.findings = ReadBytes(findings);
    listened.err = program.Error();

    // The capture is written only after the listener has finished. It uses the sender's local
    // port, known once the sender exists.
    const QString capture = WriteCaptureOf(folder, stream, sender, port);
    const QString readLog = folder.filePath(QStringLiteral("read.txt"));
    const QString readFindings = folder.filePath(QStringLiteral("read.csv"));
    Program reading(
        QStringList{"--read", capture, "--output", readLog, "--findings", readFindings} + view);
    read.status = reading.Finish();
    read.log = ReadBytes(readLog);
    read.findings = ReadBytes(readFindings);
    read.err = reading.Error();
}

// A count-ended run in the flow view must match the read of its capture once the arrival-bound
// columns are removed. Both end with the error-findings status because the stream carries a zero
// count.
TEST(ListenWithoutAWindow, EndedByACountGivesWhatReadingItsCaptureGives) {
    const SentStream stream = FaultyStreamOfNow(8);
    ListenRun listened, read;
    ListenAndRead(stream, false, {"--flow"}, listened, read);
    EXPECT_EQ(listened.status, kExitErrorFindings) << listened.err.toStdString();
    EXPECT_EQ(read.status, kExitErrorFindings) << read.err.toStdString();
    ASSERT_TRUE(listened.log.startsWith("time,start,end,")) << listened.log.toStdString();
    EXPECT_EQ(listened.log.count("\r\n"), 1 + 7 * 30); // the zero count's datagram has no line
    // A flow's start and end are placed back from its arrival too.
    EXPECT_EQ(WithoutColumns(listened.log, {0, 1, 2}), WithoutColumns(read.log, {0, 1, 2}));
    // First and last seen hang on the arrival time.
    EXPECT_TRUE(listened.findings.contains(",error,v5-count-range,"))
        << listened.findings.toStdString();
    EXPECT_EQ(WithoutColumns(listened.findings, {6, 7}), WithoutColumns(read.findings, {6, 7}));
}

TEST(ListenWithoutAWindow, EndedBySigtermItsOutputsAreComplete) {
    const SentStream stream = FaultyStreamOfNow(8);
    ListenRun listened, read;
    ListenAndRead(stream, true, {}, listened, read);
    EXPECT_EQ(listened.status, kExitErrorFindings) << listened.err.toStdString();
    // With no view argument the packet view is used, one line per datagram: the header plus 8
    // lines, the zero-count datagram included.
    ASSERT_TRUE(listened.log.startsWith("time,version,count,peer\r\n"));
    EXPECT_EQ(listened.log.count("\r\n"), 9);
    EXPECT_EQ(WithoutColumns(listened.log, {0}), WithoutColumns(read.log, {0}));
    EXPECT_EQ(WithoutColumns(listened.findings, {6, 7}), WithoutColumns(read.findings, {6, 7}));
}

// A second socket holds the port, so the bind must fail with kExitCaptureFailed and the window's
// message, and no output file may appear.
TEST(ListenWithoutAWindow, ABindFailureIsSaidAsTheWindowSaysItWithStatus1) {
    LoopbackPort taken;
    ASSERT_TRUE(taken.Bound());
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("log.txt"));
    Program program({"--listen", Port(taken.Port()), "--duration", "1", "--output", log});
    EXPECT_EQ(program.Finish(), kExitCaptureFailed);
    EXPECT_EQ(program.Error(), "Could not bind socket. Address and port are already in use.\n");
    EXPECT_FALSE(QFile::exists(log));

    // A time limit alone ends a run that took nothing.
    Program idle({"--listen", Port(FreeLoopbackPort()), "--duration", "0.2"});
    // --duration alone ends the idle run with the read status. With no --output, only the
    // packet-view header reaches standard output.
    EXPECT_EQ(idle.Finish(), kExitRead) << idle.Error().toStdString();
    EXPECT_EQ(idle.Output(), "time,version,count,peer\r\n");
}

TEST(ReplayToAListeningProgram, GivesTheLinesAndExportersRowsOfReadingTheCapture) {
    // Two exporters in turn, 10 ms apart.
    const SentStream first = FaultyStreamOfNow(6);
    const SentStream second = FaultyStreamOfNow(6);
    std::string capture;
    AppendPcapFileHeader(capture);
    const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    // Packet i carries datagram i / 2 of the first stream when i is even and of the second when
    // odd. It comes from a source address ending in 10 or 11, 10 ms after the packet before.
    for (std::size_t i = 0; i < 2 * first.size(); ++i) {
        CapturedDatagram datagram;
        datagram.arrivalNs = nowNs + std::int64_t(i) * 10'000'000;
        datagram.ends.source = {192, 0, 2, std::uint8_t(10 + i % 2)};
        datagram.ends.destination = {192, 0, 2, 1};
        datagram.ends.sourcePort = 5000;
        datagram.ends.destinationPort = 2055;
        datagram.payload = (i % 2 == 0 ? first : second)[i / 2].bytes;
        AppendPcapPacket(capture, datagram);
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("two.pcap"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(capture.data(), qint64(capture.size())), qint64(capture.size()));
    }
    const int port = FreeLoopbackPort();
    const auto file = [&](const char* name) {
        return folder.filePath(QString::fromLatin1(name));
    };
    // --datagrams 12 ends the listener once the whole capture has arrived, so both programs finish
    // on their own.
    Program listening({"--listen", Port(port), "--flow", "--datagrams", "12", "--progress",
                       "--output", file("listen.txt"), "--exporters", file("listen.csv")});
    ASSERT_TRUE(listening.WaitForError("Listening on")) << listening.Error().toStdString();
    // The replay is started only after the listener has said it is bound.
    Program replay({"--replay", path, "--to", Port(port), "--progress"});
    EXPECT_EQ(replay.Finish(), kExitRead) << replay.Error().toStdString();
    // One replaying socket per source address in the capture gives the 2 sockets.
    EXPECT_TRUE(replay.Error().endsWith("Done: 12 datagrams sent from 2 sockets, pass 1\n"))
        << replay.Error().toStdString();
    EXPECT_EQ(listening.Finish(), kExitRead) << listening.Error().toStdString();

    Program reading(
        {"--read", path, "--flow", "--output", file("read.txt"), "--exporters", file("read.csv")});
    EXPECT_EQ(reading.Finish(), kExitRead) << reading.Error().toStdString();
    const QByteArray lines = ReadBytes(file("listen.txt"));
    EXPECT_EQ(lines.count("\r\n"), 1 + 10 * 30); // each exporter's zero count gives none
    // Datagram 5 of a stream, record 29: octets 100 * 5 + 29 = 529. The destination address and
    // port, never set by the stream, print as zero.
    EXPECT_TRUE(lines.contains(",10.0.5.29:0,0.0.0.0:0,529\r\n")) << lines.toStdString();
    EXPECT_EQ(WithoutColumns(lines, {0, 1, 2}),
              WithoutColumns(ReadBytes(file("read.txt")), {0, 1, 2}));
    // Each replaying socket is an exporter of its own; the sender's address,
    // Records/s, Clock offset and Last seen hang on where and when they came.
    const QByteArray rows = ReadBytes(file("listen.csv"));
    // Both exporters are loopback senders told apart by their ports, so two rows begin with the
    // loopback address.
    EXPECT_EQ(rows.count("\r\n127.0.0.1:"), 2) << rows.toStdString();
    const std::vector<std::string> arrivalColumns = {"Exporter", "Records/s", "Clock offset",
                                                     "Last seen"};
    EXPECT_EQ(WithoutNamedColumns(rows, arrivalColumns),
              WithoutNamedColumns(ReadBytes(file("read.csv")), arrivalColumns));
}

// Nothing listens on the free port, so the send is refused. The replay ends with
// kExitCaptureFailed and a socket error in its message.
TEST(ReplayToAListeningProgram, ARefusingCollectorIsASendFailure) {
    QTemporaryDir folder;
    const QString capture = folder.filePath(QStringLiteral("one.pcap"));
    std::string bytes;
    AppendPcapFileHeader(bytes);
    const SentStream stream = FaultyStreamOfNow(3);
    for (const Sent& sent : stream) {
        CapturedDatagram datagram;
        datagram.ends.source = {192, 0, 2, 10};
        datagram.ends.sourcePort = 5000;
        datagram.ends.destinationPort = 2055;
        datagram.payload = sent.bytes;
        AppendPcapPacket(bytes, datagram);
    }
    QFile file(capture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), qint64(bytes.size()));
    file.close();
    Program replay({"--replay", capture, "--to", Port(FreeLoopbackPort()), "--rate", "0"});
    EXPECT_EQ(replay.Finish(), kExitCaptureFailed);
    EXPECT_TRUE(replay.Error().contains(": Socket Error # 111 ")) << replay.Error().toStdString();
}

} // namespace

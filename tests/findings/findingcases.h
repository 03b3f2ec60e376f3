// The table of hand-made streams, one exporter fault each, with the codes
// the checks give and the same stream without the fault: shared by the
// checks' tests and by the decode tree's, which puts each at its offset.
#pragma once

#include "findings/findingstreams.h"

#include <set>
#include <string>
#include <vector>

namespace findingtest {

// One fault case: the stream with the fault, the finding codes the checks must report for it, and
// a stream without the fault to compare against.
struct Case {
    std::string name;
    SentStream faulty;
    std::set<std::string> codes;
    SentStream clean;
};

// A v5 record's first and last switched.
inline void SetV5Times(WireBytes& b, int record, std::uint32_t first, std::uint32_t last) {
    // A v5 record starts after the 24-byte header, at 48 bytes per record. First switched is at
    // +24 and last switched at +28. For record 7 that is byte 24 + 336 + 24 = 384.
    SetBe(b, 24 + 48 * static_cast<std::size_t>(record) + 24, first, 4);
    SetBe(b, 24 + 48 * static_cast<std::size_t>(record) + 28, last, 4);
}

// The datagrams from `at` on sent in `order` (offsets from `at`), each
// arriving when the one it replaces would have.
inline SentStream Reordered(SentStream s, std::size_t at, const std::vector<std::size_t>& order) {
    // Copies are taken from an unchanged copy, so a move cannot read a slot already overwritten.
    // With order {1, 0} at 3, slot 3 gets datagram 4 and slot 4 gets datagram 3, and both keep
    // their arrival times.
    const SentStream original = s;
    for (std::size_t k = 0; k < order.size(); ++k)
        s[at + k].bytes = original[at + order[k]].bytes;
    return s;
}

inline Templated Ipfix() {
    // A default Templated builds an IPFIX stream.
    return Templated{};
}
inline Templated V9() {
    Templated c;
    c.version = 9;
    return c;
}

inline std::vector<Case> Cases() {
    std::vector<Case> cases;
    // Clean streams are built once and shared by every case of their version.
    const SentStream cleanV5 = V5Stream(20);
    const SentStream cleanIpfix = TemplatedStream(Ipfix());
    const SentStream cleanV9 = TemplatedStream(V9());

    cases.push_back({"v5 count 0",
                     V5Stream(20,
                              [](int i, WireBytes& b, std::int64_t&) {
                                  if (i == 5) {
                                      // The count at offset 2 goes to 0, and the datagram is cut
                                      // to the bare 24-byte header.
                                      SetBe(b, 2, 0, 2);
                                      b.resize(24);
                                  }
                                  // The flows that datagram held come next.
                                  if (i > 5)
                                      SetBe(b, 16, 30 * static_cast<std::uint64_t>(i - 1), 4);
                              }),
                     {"v5-count-range"},
                     cleanV5});
    cases.push_back({"v5 count 31",
                     V5Stream(20,
                              [](int i, WireBytes& b, std::int64_t&) {
                                  if (i == 5) {
                                      // The count becomes 31, and the datagram is grown to hold 31
                                      // records: 24 + 48 × 31 = 1,512 bytes.
                                      SetBe(b, 2, 31, 2);
                                      b.resize(24 + 48 * 31);
                                  }
                                  // The flows that datagram held come next.
                                  if (i > 5)
                                      SetBe(b, 16, 30 * static_cast<std::uint64_t>(i - 1), 4);
                              }),
                     {"v5-count-range"},
                     cleanV5});
    cases.push_back({"v5 datagram a record short of its count",
                     V5Stream(20,
                              [](int i, WireBytes& b, std::int64_t&) {
                                  if (i == 5)
                                      b.resize(b.size() - 48);
                              }),
                     {"length-mismatch"},
                     cleanV5});
    {
        Templated c = Ipfix();
        c.patch = [](int i, WireBytes& b, std::int64_t&) {
            if (i == 3)
                b.resize(b.size() + 4); // bytes after the message
        };
        cases.push_back({"IPFIX length below the datagram's",
                         TemplatedStream(c),
                         {"length-mismatch"},
                         cleanIpfix});
    }
    {
        Templated c = V9();
        c.patch = [](int, WireBytes& b, std::int64_t&) {
            // The v9 count at offset 2 is set to the number of FlowSets instead of records. The
            // first FlowSet ID sits at bytes 20–21, right after the 20-byte header. ID 0 means a
            // template FlowSet came with the data, which makes two.
            SetBe(b, 2, b[21] == 0 && b[20] == 0 ? 2 : 1, 2); // one per FlowSet
        };
        cases.push_back(
            {"v9 count of FlowSets", TemplatedStream(c), {"v9-count-mismatch"}, cleanV9});
    }
    cases.push_back(
        {"v5 sequence counting datagrams",
         V5Stream(20, [](int i, WireBytes& b,
                         std::int64_t&) { SetBe(b, 16, static_cast<std::uint64_t>(i), 4); }),
         {"sequence-unit"},
         cleanV5});
    // A run of exactly 10 wrong steps is the fault; 9 are not yet.
    const Patch countingDatagrams = [](int i, WireBytes& b, std::int64_t&) {
        SetBe(b, 16, static_cast<std::uint64_t>(i), 4);
    };
    cases.push_back({"v5 sequence counting datagrams for 10 steps in a row",
                     V5Stream(11, countingDatagrams),
                     {"sequence-unit"},
                     cleanV5});
    cases.push_back({"v5 sequence counting datagrams for 9 steps",
                     V5Stream(10, countingDatagrams),
                     {},
                     cleanV5});
    {
        // Advancing by the header's count: template records too, so the
        // step is one more where a template went with the data.
        Templated c = V9();
        c.patch = [](int i, WireBytes& b, std::int64_t&) {
            // The value is 5 data records per datagram plus one per template record sent before
            // it. Templates go out in datagrams 0, 10, 20, and so on. At i = 11 this gives 55 + 2
            // = 57.
            SetBe(b, 12, 5 * static_cast<std::uint64_t>(i) + static_cast<std::uint64_t>(i + 9) / 10,
                  4);
        };
        cases.push_back({"v9 sequence counting the header's count",
                         TemplatedStream(c),
                         {"sequence-unit", "missed"},
                         cleanV9});
    }
    {
        Templated c = V9();
        c.patch = [](int i, WireBytes& b, std::int64_t&) {
            // Offset 12 is the v9 sequence, which steps by 1 per datagram in the clean stream, as
            // the restart table below shows. Here it steps by 5.
            SetBe(b, 12, 5 * static_cast<std::uint64_t>(i), 4);
        };
        // The accounting takes the jumps of 5 for 4 datagrams missed each time.
        cases.push_back({"v9 sequence counting data records",
                         TemplatedStream(c),
                         {"sequence-unit", "missed"},
                         cleanV9});
    }
    {
        Templated c = Ipfix();
        c.patch = [](int i, WireBytes& b, std::int64_t&) {
            // Offset 8 is the IPFIX sequence. It steps by 5 records per message in the clean
            // stream, and here by 1 per message.
            SetBe(b, 8, static_cast<std::uint64_t>(i), 4);
        };
        cases.push_back({"IPFIX sequence counting messages",
                         TemplatedStream(c),
                         {"sequence-unit"},
                         cleanIpfix});
    }
    {
        Templated c = Ipfix();
        c.after = [](int i, ExportBuilder& b) {
            if (i == 4)
                b.Set(256, Be(0, 8), 200); // runs past the message
        };
        cases.push_back({"IPFIX set past the end", TemplatedStream(c), {"set-length"}, cleanIpfix});
        Templated v9 = V9();
        v9.after = [](int i, ExportBuilder& b) {
            if (i == 4)
                b.Set(256, Be(0, 8), 2); // below its own header
        };
        cases.push_back({"v9 set length 2", TemplatedStream(v9), {"set-length"}, cleanV9});
    }
    {
        // Bytes after the last record of every data set, which is last in its
        // message: the set's length (and the IPFIX message's) grows by them.
        // IPFIX pads with zero bytes fewer than a record (RFC 7011 §3.3.1); v9
        // to 4 bytes with up to 3 zero bytes (RFC 3954 §5.3), never read as
        // records, not even where records are shorter than that.
        const std::vector<Field> ipfix36 = {{8, 4}, {12, 4}, {152, 8}, {153, 8}, {1, 8}, {2, 4}};
        using RecordOf = std::function<WireBytes(int r, std::int64_t exportMs)>;
        const RecordOf record36 = [](int, std::int64_t exportMs) {
            return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                           Be(static_cast<std::uint64_t>(exportMs - 2000), 8),
                           Be(static_cast<std::uint64_t>(exportMs - 1000), 8), Be(100, 8),
                           Be(1, 4)});
        };
        const RecordOf port = [](int r, std::int64_t) {
            return Be(1000 + r, 2);
        };
        const RecordOf protocol = [](int, std::int64_t) {
            return Be(6, 1);
        };
        const struct {
            const char* name;
            int version;
            // Four fields per record: 4 + 4 + 8 + 8 = 24 bytes.
            std::vector<Field> fields; // empty: 20-byte v9 or 32-byte IPFIX records
            RecordOf record;
            int recordsPer;
            WireBytes trailing;
            std::set<std::string> codes;
        } paddings[] = {
            {"IPFIX 32-byte records, 5 zero bytes", 10, {}, {}, 5, WireBytes(5), {}},
            {"IPFIX 36-byte records padded to 8 bytes", 10, ipfix36, record36, 4, WireBytes(4), {}},
            {"IPFIX 5 bytes, one not zero", 10, {}, {}, 5, {0, 0, 0, 0, 1}, {"record-overrun"}},
            {"IPFIX 2 non-zero bytes", 10, {}, {}, 5, {0xAB, 0xAB}, {"record-overrun"}},
            {"v9 3 zero bytes", 9, {}, {}, 5, WireBytes(3), {}},
            {"v9 4 zero bytes", 9, {}, {}, 5, WireBytes(4), {"record-overrun"}},
            {"v9 3 bytes, one not zero", 9, {}, {}, 5, {0, 0, 7}, {"record-overrun"}},
            {"v9 2-byte records padded with 2 zero bytes", 9, {{7, 2}}, port, 5, WireBytes(2), {}},
            {"v9 1-byte records padded with 3 zero bytes",
             9,
             {{4, 1}},
             protocol,
             5,
             WireBytes(3),
             {}},
        };
        for (const auto& p : paddings) {
            Templated c = p.version == 9 ? V9() : Ipfix();
            c.fields = p.fields;
            c.recordsPer = p.recordsPer;
            if (p.record)
                c.record = [record = p.record](int, int r, std::int64_t exportMs, std::uint32_t) {
                    return record(r, exportMs);
                };
            std::size_t recordBytes = 0;
            // The record length is summed from the layout in use. The default 32-byte IPFIX layout
            // with 5 records makes a 4 + 160 = 164-byte set.
            for (const Field& f : p.fields.empty() ? DefaultFields(p.version) : p.fields)
                recordBytes += f.length;
            const std::size_t setBytes = 4 + recordBytes * static_cast<std::size_t>(p.recordsPer);
            // The clean stream is built before the patch is installed, so it shows the same layout
            // without the trailing bytes.
            const SentStream clean = TemplatedStream(c);
            c.patch = [&p, setBytes](int, WireBytes& b, std::int64_t&) {
                // The data set is the last thing in each message, so it starts setBytes from the
                // end. Its length field sits 2 bytes in.
                const std::size_t setAt = b.size() - setBytes;
                b.insert(b.end(), p.trailing.begin(), p.trailing.end());
                SetBe(b, setAt + 2, setBytes + p.trailing.size(), 2);
                // Only IPFIX has a total length at offset 2 to enlarge. In v9 those bytes hold the
                // record count.
                if (p.version == 10)
                    SetBe(b, 2, b.size(), 2);
            };
            cases.push_back({p.name, TemplatedStream(c), p.codes, clean});
        }
        // Template sets: zero bytes after the last template record pad the
        // set (no record starts with template ID 0); others are a fault.
        const struct {
            const char* name;
            int version;
            WireBytes trailing;
            std::set<std::string> codes;
        } templatePaddings[] = {
            {"IPFIX template set padded with 4 zero bytes", 10, WireBytes(4), {}},
            {"v9 template FlowSet padded with 3 zero bytes", 9, WireBytes(3), {}},
            {"IPFIX template set ending in 2 non-zero bytes", 10, {0xAB, 0xCD}, {"record-overrun"}},
            {"v9 template FlowSet ending in a non-zero byte", 9, {0, 0, 1}, {"record-overrun"}},
        };
        for (const auto& t : templatePaddings) {
            Templated c = t.version == 9 ? V9() : Ipfix();
            // The template record is ID 300, one field, element 8 of 4 bytes, which makes 8 bytes.
            // The trailing bytes follow it inside the same set.
            WireBytes body = Record({Be(300, 2), Be(1, 2), Be(8, 2), Be(4, 2)});
            body.insert(body.end(), t.trailing.begin(), t.trailing.end());
            c.before = [body, version = t.version](int i, ExportBuilder& b) {
                // In datagram 1 a set is added with the template set ID of the version: 0 for v9,
                // 2 for IPFIX.
                if (i == 1)
                    b.Set(version == 9 ? 0 : 2, body, -1, 1);
            };
            // The template record counts in the v9 header.
            c.patch = [version = t.version](int i, WireBytes& b, std::int64_t&) {
                if (version == 9 && i == 1)
                    SetBe(b, 2, 6, 2);
            };
            cases.push_back(
                {t.name, TemplatedStream(c), t.codes, t.version == 9 ? cleanV9 : cleanIpfix});
        }
    }
    {
        Templated c = Ipfix();
        c.before = [](int i, ExportBuilder& b) {
            if (i == 1)
                b.Template(100, {{8, 4}});
        };
        cases.push_back(
            {"IPFIX template ID 100", TemplatedStream(c), {"template-id-reserved"}, cleanIpfix});
    }
    {
        Templated c = Ipfix();
        c.before = [](int i, ExportBuilder& b) {
            if (i == 1)
                b.OptionsTemplate(300, {}, {{41, 8}});
        };
        cases.push_back({"IPFIX options template without scope",
                         TemplatedStream(c),
                         {"scope-count"},
                         cleanIpfix});
        Templated scoped = Ipfix();
        scoped.before = [](int i, ExportBuilder& b) {
            if (i == 1)
                b.OptionsTemplate(300, {{149, 4}}, {{41, 8}});
        };
        cases.push_back(
            {"IPFIX options template with a scope", TemplatedStream(scoped), {}, cleanIpfix});
    }
    {
        Templated c = Ipfix();
        c.fields = {{8, 2}, {12, 4}, {152, 8}, {153, 8}, {1, 8}};
        c.record = [](int, int, std::int64_t exportMs, std::uint32_t) {
            // Element 8 is declared as 2 bytes and filled with two bytes to match.
            return Record({Be(0xC000, 2), Address("192.0.2.2"),
                           Be(static_cast<std::uint64_t>(exportMs - 2000), 8),
                           Be(static_cast<std::uint64_t>(exportMs - 1000), 8), Be(100, 8)});
        };
        cases.push_back(
            {"IPFIX IPv4 address in 2 bytes", TemplatedStream(c), {"field-length"}, cleanIpfix});
        Templated reduced = Ipfix();
        reduced.fields = {{8, 4}, {12, 4}, {152, 8}, {153, 8}, {1, 4}};
        reduced.record = [](int, int, std::int64_t exportMs, std::uint32_t) {
            return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                           Be(static_cast<std::uint64_t>(exportMs - 2000), 8),
                           Be(static_cast<std::uint64_t>(exportMs - 1000), 8), Be(100, 4)});
        };
        // octetDeltaCount in 4 bytes is a reduced-size encoding RFC 7011 allows.
        cases.push_back({"IPFIX counter in 4 bytes", TemplatedStream(reduced), {}, cleanIpfix});
        Templated v9 = V9();
        v9.fields = {{8, 4}, {12, 4}, {22, 4}, {21, 4}, {1, 4}, {27, 4}};
        v9.record = [](int, int, std::int64_t, std::uint32_t uptime) {
            // Elements 22 and 21 hold uptimes, 2 s and 1 s before the header uptime. Element 27 is
            // sent in 4 bytes.
            return Record({Address("192.0.2.1"), Address("192.0.2.2"), Be(uptime - 2000, 4),
                           Be(uptime - 1000, 4), Be(100, 4), Be(0, 4)});
        };
        cases.push_back(
            {"v9 IPv6 address in 4 bytes", TemplatedStream(v9), {"field-length"}, cleanV9});
    }
    {
        Templated c = Ipfix();
        c.after = [](int i, ExportBuilder& b) {
            if (i == 3)
                b.Set(5, Be(0, 4));
        };
        cases.push_back({"IPFIX set ID 5", TemplatedStream(c), {"unknown-set-id"}, cleanIpfix});
        Templated v9 = V9();
        v9.after = [](int i, ExportBuilder& b) {
            if (i == 3)
                b.Set(100, Be(0, 4));
        };
        cases.push_back({"v9 FlowSet ID 100", TemplatedStream(v9), {"unknown-set-id"}, cleanV9});
        // Its records cannot be counted, so neither can the header's count be judged.
        Templated counted = v9;
        counted.patch = [](int i, WireBytes& b, std::int64_t&) {
            // The count of 6 also takes in the unknown FlowSet's single record. The case therefore
            // expects no count mismatch, only the unknown ID.
            if (i == 3)
                SetBe(b, 2, 6, 2);
        };
        cases.push_back({"v9 FlowSet ID 100 that the count includes",
                         TemplatedStream(counted),
                         {"unknown-set-id"},
                         cleanV9});
    }
    {
        Templated c = Ipfix();
        // The withdrawal goes in the last of 12 datagrams. The clean stream has 12 datagrams too,
        // so the two compare like for like.
        c.datagrams = 12;
        c.after = [](int i, ExportBuilder& b) {
            if (i == 11)
                b.Withdraw(256);
        };
        cases.push_back({"IPFIX withdrawal over UDP",
                         TemplatedStream(c),
                         {"withdrawal-over-udp"},
                         TemplatedStream([] {
                             Templated clean = Ipfix();
                             clean.datagrams = 12;
                             return clean;
                         }())});
    }
    {
        // One message a minute for 40 minutes; the template only at first.
        Templated c = Ipfix();
        c.datagrams = 40;
        // templateEvery of 1000 is more than 40 datagrams, so only datagram 0 carries the
        // template.
        c.templateEvery = 1000;
        c.patch = [](int i, WireBytes& b, std::int64_t& arrival) {
            const std::int64_t seconds = kT0Seconds + 60 * i;
            // Export seconds at offset 4 are spaced a minute apart. Arrival is 5 ms after each
            // export instant.
            SetBe(b, 4, static_cast<std::uint64_t>(seconds), 4);
            arrival = seconds * 1000 + 5;
        };
        c.record = [](int i, int, std::int64_t, std::uint32_t) {
            const std::int64_t exportMs = (kT0Seconds + 60 * i) * 1000;
            return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                           Be(static_cast<std::uint64_t>(exportMs - 2000), 8),
                           Be(static_cast<std::uint64_t>(exportMs - 1000), 8), Be(100, 8)});
        };
        Templated refreshed = c;
        // The clean variant resends the template every 10 messages, which is every 10 minutes.
        refreshed.templateEvery = 10;
        cases.push_back({"IPFIX template never resent",
                         TemplatedStream(c),
                         {"template-not-refreshed"},
                         TemplatedStream(refreshed)});
    }
    {
        // Data of template 300 without its template, for 90 s.
        Templated c = Ipfix();
        c.datagrams = 90;
        c.after = [](int, ExportBuilder& b) {
            // Data set 300 goes into every datagram, and no template 300 is ever sent.
            b.Data(300, {Be(0, 4)});
        };
        cases.push_back({"IPFIX data without its template",
                         TemplatedStream(c),
                         {"data-before-template"},
                         TemplatedStream([] {
                             Templated clean = Ipfix();
                             clean.datagrams = 90;
                             return clean;
                         }())});
        Templated early = Ipfix();
        early.datagrams = 90;
        early.after = [](int i, ExportBuilder& b) {
            if (i == 0)
                b.Data(300, {Be(0, 4)}); // before its template, at start
            if (i == 1)
                b.Template(300, {{1, 4}});
        };
        cases.push_back({"IPFIX data before its template only at start",
                         TemplatedStream(early),
                         {},
                         cleanIpfix});
    }
    {
        Templated c = Ipfix();
        c.datagrams = 90;
        // Start and end are given only as uptimes (elements 22 and 21). Nothing in this stream
        // gives a boot time.
        c.fields = {{8, 4}, {12, 4}, {22, 4}, {21, 4}, {1, 8}};
        c.record = [](int, int, std::int64_t, std::uint32_t) {
            return Record(
                {Address("192.0.2.1"), Address("192.0.2.2"), Be(1000, 4), Be(2000, 4), Be(100, 8)});
        };
        Templated withInit = c;
        withInit.before = [](int i, ExportBuilder& b) {
            // The options template with scope 149 and element 160 goes out every 10 datagrams. Its
            // record, sent in every datagram, puts the boot an hour before kT0Seconds.
            if (i % 10 == 0)
                b.OptionsTemplate(400, {{149, 4}}, {{160, 8}});
            b.Data(400,
                   {Record({Be(7, 4),
                            Be(static_cast<std::uint64_t>(kT0Seconds) * 1000 - 3'600'000, 8)})});
        };
        withInit.patch = [](int i, WireBytes& b, std::int64_t&) {
            // The options records count in the IPFIX sequence too.
            SetBe(b, 8, 6 * static_cast<std::uint64_t>(i), 4);
        };
        cases.push_back({"IPFIX uptimes without the boot time",
                         TemplatedStream(c),
                         {"sysuptime-without-init"},
                         TemplatedStream(withInit)});
        // The boot time may come in the first minute: until then, nothing.
        Templated firstMinute = c;
        firstMinute.datagrams = 61; // the last 60 s after the first
        cases.push_back({"IPFIX uptimes without the boot time within the first minute",
                         TemplatedStream(firstMinute),
                         {},
                         TemplatedStream(withInit)});
        // The boot time from the options records places the uptimes: a flow
        // that ends 5 s after the export time is one.
        Templated late = withInit;
        late.record = [](int i, int r, std::int64_t, std::uint32_t) {
            // With the boot an hour before kT0Seconds, datagram i has uptime 3,600,000 + 1000·i.
            // The bad record ends 5,000 ms past that.
            const std::uint32_t uptime = 3'600'000 + 1000 * static_cast<std::uint32_t>(i);
            const bool bad = i == 3 && r == 2;
            return Record({Address("192.0.2.1"), Address("192.0.2.2"), Be(1000, 4),
                           Be(bad ? uptime + 5000 : 2000, 4), Be(100, 8)});
        };
        cases.push_back({"IPFIX uptimes past the export, boot time from options",
                         TemplatedStream(late),
                         {"end-after-export"},
                         TemplatedStream(withInit)});
        // Absolute times beside the uptimes time the flow without a boot time;
        // one absolute side alone leaves the other to the uptimes.
        Templated both = c;
        // Absolute start and end (152, 153) sit beside the two uptimes.
        both.fields = {{8, 4}, {12, 4}, {152, 8}, {153, 8}, {22, 4}, {21, 4}, {1, 8}};
        both.record = [](int, int, std::int64_t exportMs, std::uint32_t) {
            return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                           Be(static_cast<std::uint64_t>(exportMs - 2000), 8),
                           Be(static_cast<std::uint64_t>(exportMs - 1000), 8), Be(1000, 4),
                           Be(2000, 4), Be(100, 8)});
        };
        cases.push_back({"IPFIX absolute times beside uptimes need no boot time",
                         TemplatedStream(both),
                         {},
                         TemplatedStream(both)});
        Templated endOnly = c;
        // Only the end is absolute. The start still rests on an uptime.
        endOnly.fields = {{8, 4}, {12, 4}, {153, 8}, {22, 4}, {21, 4}, {1, 8}};
        endOnly.record = [](int, int, std::int64_t exportMs, std::uint32_t) {
            return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                           Be(static_cast<std::uint64_t>(exportMs - 1000), 8), Be(1000, 4),
                           Be(2000, 4), Be(100, 8)});
        };
        cases.push_back({"IPFIX start by uptime alone still needs the boot time",
                         TemplatedStream(endOnly),
                         {"sysuptime-without-init"},
                         TemplatedStream(both)});
    }
    {
        // Hostile 8-byte times state no instant: nothing to judge, and no
        // arithmetic that overflows.
        Templated hostileEnd = Ipfix();
        hostileEnd.record = [](int i, int r, std::int64_t exportMs, std::uint32_t) {
            // The bad record's end value states no instant, so nothing is judged from it.
            const bool bad = i == 3 && r == 1;
            return Record(
                {Address("192.0.2.1"), Address("192.0.2.2"),
                 Be(static_cast<std::uint64_t>(exportMs - 2000), 8),
                 Be(bad ? 0x8000000000000000ull : static_cast<std::uint64_t>(exportMs - 1000), 8),
                 Be(100, 8)});
        };
        cases.push_back(
            {"IPFIX hostile end milliseconds", TemplatedStream(hostileEnd), {}, cleanIpfix});
        Templated hostileBoot = Ipfix();
        hostileBoot.fields = {{8, 4}, {12, 4}, {160, 8}, {22, 4}, {21, 4}, {1, 8}};
        hostileBoot.record = [](int i, int, std::int64_t exportMs, std::uint32_t) {
            const std::uint64_t boot =
                i == 3 ? 0x8000000000000000ull : static_cast<std::uint64_t>(exportMs - 3'600'000);
            // The uptimes are 3 and 2 s before the 3,600,000 ms the boot time implies. In datagram
            // 3 the boot field carries the value that states no instant.
            return Record({Address("192.0.2.1"), Address("192.0.2.2"), Be(boot, 8),
                           Be(3'597'000, 4), Be(3'598'000, 4), Be(100, 8)});
        };
        cases.push_back({"IPFIX uptimes from a hostile boot time",
                         TemplatedStream(hostileBoot),
                         {},
                         cleanIpfix});
    }
    cases.push_back({"v5 flow ending before it starts",
                     V5Stream(20,
                              [](int i, WireBytes& b, std::int64_t&) {
                                  if (i == 3)
                                      SetV5Times(b, 7, 990'000, 980'000);
                              }),
                     {"end-before-start"},
                     cleanV5});
    {
        Templated c = Ipfix();
        c.record = [](int i, int r, std::int64_t exportMs, std::uint32_t) {
            const bool bad = i == 3 && r == 2;
            return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                           Be(static_cast<std::uint64_t>(exportMs - (bad ? 1000 : 2000)), 8),
                           Be(static_cast<std::uint64_t>(exportMs - (bad ? 2000 : 1000)), 8),
                           Be(100, 8)});
        };
        cases.push_back({"IPFIX flow ending before it starts",
                         TemplatedStream(c),
                         {"end-before-start"},
                         cleanIpfix});
    }
    cases.push_back({"v5 last switched beyond the uptime",
                     V5Stream(20,
                              [](int i, WireBytes& b, std::int64_t&) {
                                  if (i == 3)
                                      SetV5Times(b, 0, 1'000'000, 1'003'500);
                              }),
                     {"end-after-export"},
                     cleanV5});
    {
        Templated c = Ipfix();
        c.record = [](int i, int, std::int64_t exportMs, std::uint32_t) {
            return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                           Be(static_cast<std::uint64_t>(exportMs - 2000), 8),
                           Be(static_cast<std::uint64_t>(exportMs + (i == 3 ? 5000 : 1000)), 8),
                           Be(100, 8)});
        };
        // A flow ending 1 s after the export time is within the tolerance.
        cases.push_back({"IPFIX flow ending 5 s after the export",
                         TemplatedStream(c),
                         {"end-after-export"},
                         cleanIpfix});
    }
    // v9 uptimes and IPFIX instants in seconds, each fault in one record of
    // datagram 3: {first, last} against the header's uptime or export time.
    const struct {
        const char* name;
        int version;
        // A negative value lies after the export. For v9, last = −500 puts the end at uptime +
        // 500.
        std::int64_t first, last; // ms before the export
        const char* code;
    } timeFaults[] = {
        {"v9 flow ending before it starts", 9, 1000, 2000, "end-before-start"},
        {"v9 last switched beyond the uptime", 9, 2000, -500, "end-after-export"},
        {"IPFIX seconds ending before they start", 10, 1000, 3000, "end-before-start"},
        {"IPFIX seconds ending 5 s after the export", 10, 2000, -5000, "end-after-export"},
    };
    for (const auto& t : timeFaults) {
        Templated c = t.version == 9 ? V9() : Ipfix();
        if (t.version == 10)
            c.fields = {{8, 4}, {12, 4}, {150, 4}, {151, 4}, {1, 8}};
        c.record = [t](int i, int r, std::int64_t exportMs, std::uint32_t uptime) {
            const bool bad = i == 3 && r == 2;
            const std::int64_t first = bad ? t.first : 2000, last = bad ? t.last : 1000;
            if (t.version == 9)
                return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                               Be(static_cast<std::uint32_t>(uptime - first), 4),
                               Be(static_cast<std::uint32_t>(uptime - last), 4), Be(100, 4)});
            // {1000, 3000} starts 1 s and ends 3 s before the export, so the flow ends before it
            // starts.
            return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                           Be(static_cast<std::uint64_t>((exportMs - first) / 1000), 4),
                           Be(static_cast<std::uint64_t>((exportMs - last) / 1000), 4),
                           Be(100, 8)});
        };
        cases.push_back(
            {t.name, TemplatedStream(c), {t.code}, t.version == 9 ? cleanV9 : cleanIpfix});
    }
    cases.push_back({"v5 clock going back 5 s",
                     V5Stream(20,
                              [](int i, WireBytes& b, std::int64_t&) {
                                  if (i >= 10)
                                      SetBe(b, 8, static_cast<std::uint64_t>(kT0Seconds + i - 5),
                                            4);
                              }),
                     {"export-time-backwards"},
                     cleanV5});
    cases.push_back(
        {"v5 clock 20 s behind",
         V5Stream(20, [](int, WireBytes&, std::int64_t& arrival) { arrival += 20'000; }),
         {"clock-offset"},
         cleanV5});
    {
        Templated c = Ipfix();
        c.patch = [](int, WireBytes&, std::int64_t& arrival) {
            // Arriving 11 s before the stated export time puts the exporter's clock 11 s ahead.
            arrival -= 11'000;
        };
        Templated late = Ipfix();
        // Whole seconds: an arrival 10.9 s after the export second is within ±10 s.
        late.patch = [](int, WireBytes&, std::int64_t& arrival) {
            arrival += 10'900;
        };
        cases.push_back({"IPFIX clock 11 s ahead",
                         TemplatedStream(c),
                         {"clock-offset"},
                         TemplatedStream(late)});
    }
    {
        Templated c = Ipfix();
        c.before = [](int i, ExportBuilder& b) {
            if (i == 5)
                b.Template(256, {{8, 4}, {12, 4}, {152, 8}, {153, 8}, {2, 8}});
        };
        cases.push_back(
            {"IPFIX template redefined", TemplatedStream(c), {"template-redefined"}, cleanIpfix});
    }
    cases.push_back({"v5 restart",
                     V5Stream(20,
                              [](int i, WireBytes& b, std::int64_t&) {
                                  if (i >= 10) {
                                      // From datagram 10 the sequence restarts at 0 and the uptime
                                      // at 1000 ms. Each record spans 0 to 500 + 1000·j, inside
                                      // the new uptime.
                                      const auto j = static_cast<std::uint32_t>(i - 10);
                                      SetBe(b, 16, 30 * j, 4);
                                      SetBe(b, 4, 1000 + 1000 * j, 4);
                                      for (int r = 0; r < 30; ++r)
                                          SetV5Times(b, r, 0, 500 + 1000 * j);
                                  }
                              }),
                     {"restart"},
                     cleanV5});
    // A restart from a high sequence number jumps ahead by more than the
    // exporter could have sent since: a restart, not a gap. The uptime runs on.
    const struct {
        const char* name;
        const SentStream& clean;
        std::size_t sequenceAt;
        // The sequence offset is 16 for v5, 12 for v9 and 8 for IPFIX.
        std::uint64_t step; // per datagram
    } highRestarts[] = {
        {"v5", cleanV5, 16, 30}, {"v9", cleanV9, 12, 1}, {"IPFIX", cleanIpfix, 8, 5}};
    for (const auto& r : highRestarts) {
        SentStream restarted = r.clean;
        for (std::size_t i = 0; i < restarted.size(); ++i)
            SetBe(restarted[i].bytes, r.sequenceAt,
                  i < 10 ? 3'000'000'070 + r.step * i : r.step * (i - 10), 4);
        cases.push_back({std::string(r.name) + " restart from sequence number 3,000,000,000",
                         restarted,
                         {"restart"},
                         r.clean});
    }
    {
        SentStream skipped = V5Stream(20);
        // Datagram 7 is dropped, which leaves a single gap.
        skipped.erase(skipped.begin() + 7);
        cases.push_back({"v5 datagram never arrived", skipped, {"missed"}, cleanV5});
    }
    // Late datagrams fill the gaps they left: only one that never comes is
    // missed. The v9 order splits a gap and fills its pieces one by one.
    const struct {
        const char* name;
        const SentStream& clean;
        std::vector<std::size_t> order;
    } reorders[] = {
        {"v5", cleanV5, {1, 0}}, {"v9", cleanV9, {3, 1, 0, 2}}, {"IPFIX", cleanIpfix, {2, 0, 1}}};
    for (const auto& r : reorders) {
        // The same order is applied at datagrams 3 and 12, so each stream has two reordered runs.
        const SentStream late = Reordered(Reordered(r.clean, 3, r.order), 12, r.order);
        cases.push_back({std::string(r.name) + " reordered, nothing lost", late, {}, r.clean});
        SentStream lost = late;
        // Position 8 is outside both reordered runs for every version, so this loss is a plain gap
        // beside the late arrivals.
        lost.erase(lost.begin() + 8);
        cases.push_back({std::string(r.name) + " reordered, one lost", lost, {"missed"}, r.clean});
    }
    return cases;
}

} // namespace findingtest

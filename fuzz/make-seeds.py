#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora: a few real-looking NetFlow datagrams,
runs of v5, v9 and IPFIX datagrams with faults, settings files and settings values. Run again after changing it:
    python3 fuzz/make-seeds.py
"""
import os
import random
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def header(version, count, uptime, secs=1700000000, nsecs=123456789, seq=0):
    return struct.pack(">HHIIIIBBH", version, count, uptime, secs, nsecs, seq, 0, 0, 0)


def record(src, dst, sport, dport, octets, first, last, proto=6, packets=3):
    return struct.pack(">4s4s4sHHIIIIHHBBBBHHBBH",
                       bytes(src), bytes(dst), bytes(4), 1, 2, packets, octets,
                       first, last, sport, dport, 0, 0x1B, proto, 0, 0, 0, 24, 24, 0)


def datagrams(rng):
    uptime = 3_600_000
    flows = [record([192, 168, 1, 10 + i], [10, 0, 0, 1], 1025 + i, 80, 1500 * (i + 1),
                    uptime - 60_000, uptime - 1_000) for i in range(30)]
    yield "v5-one-flow", header(5, 1, uptime) + flows[0]
    yield "v5-thirty-flows", header(5, 30, uptime, seq=100) + b"".join(flows)
    yield "v5-udp-dns", header(5, 2, 90_000) + \
        record([10, 1, 2, 3], [8, 8, 4, 4], 53000, 53, 74, 80_000, 80_000, proto=17, packets=1) + \
        record([8, 8, 4, 4], [10, 1, 2, 3], 53, 53000, 90, 80_010, 80_010, proto=17, packets=1)
    # Uptime wrapped after the flow ended, and a flow whose end wrapped.
    yield "v5-wrapped-uptime", header(5, 1, 5_000) + \
        record([172, 16, 0, 5], [172, 16, 0, 9], 40000, 443, 0xFFFFFFFF,
               4_294_960_000, 4_294_966_000)
    yield "v5-wrapped-end", header(5, 1, 5_000) + \
        record([172, 16, 0, 5], [172, 16, 0, 9], 40000, 443, 1, 4_294_960_000, 3_000)
    yield "v5-count-claims-more", header(5, 5, uptime) + b"".join(flows[:2])
    yield "v5-count-100", header(5, 100, uptime) + b"".join(flows) * 4
    yield "v5-count-99", header(5, 99, uptime) + b"".join(flows) * 3 + b"".join(flows[:9])
    yield "v5-partial-record", header(5, 1, uptime) + flows[0][:30]
    yield "v9-header", struct.pack(">HHIIII", 9, 3, uptime, 1700000000, 7, 0) + \
        bytes(rng.randrange(256) for _ in range(60))
    yield "short-23", header(5, 1, uptime)[:23]
    yield "one-byte", b"\x05"
    yield "empty", b""


def v9(sets, uptime=3_600_000, secs=1700000000, source=1):
    return struct.pack(">HHIIII", 9, len(sets), uptime, secs, 1, source) + b"".join(sets)


def ipfix(sets, secs=1700000000, domain=1):
    body = b"".join(sets)
    return struct.pack(">HHIII", 10, 16 + len(body), secs, 1, domain) + body


def flowset(set_id, body):
    return struct.pack(">HH", set_id, 4 + len(body)) + body


def fields(specifiers):
    """(id, length) or (id, length, enterprise) field specifiers."""
    out = b""
    for field in specifiers:
        if len(field) == 3:
            out += struct.pack(">HHI", field[0] | 0x8000, field[1], field[2])
        else:
            out += struct.pack(">HH", *field)
    return out


def template(set_id, template_id, specifiers):
    return flowset(set_id, struct.pack(">HH", template_id, len(specifiers)) + fields(specifiers))


V4_UPTIMES = [(8, 4), (12, 4), (7, 2), (11, 2), (1, 4), (22, 4), (21, 4)]
V6_MILLIS = [(27, 16), (28, 16), (7, 2), (11, 2), (1, 8), (152, 8), (153, 8)]
V4_VARIABLE = [(8, 4), (12, 4), (82, 0xFFFF), (1, 4, 9), (85, 4), (158, 4), (159, 4)]


def v4_uptimes(i, uptime=3_600_000):
    return struct.pack(">4s4sHHIII", bytes([10, 0, 0, i]), bytes([10, 0, 1, i]), 1024 + i, 443,
                       100 * i, uptime - 60_000, uptime - 1_000)


def v6_millis(i):
    src = bytes.fromhex("20010db8000000000000000000000000")[:15] + bytes([i])
    dst = bytes.fromhex("fe800000000000000000ffff0a000001")
    start = 1_699_999_000_000 + i
    return src + dst + struct.pack(">HHQQQ", 53, 5353, 1 << 33, start, start + 500)


def templated_datagrams():
    yield "v9-template-and-data", v9([template(0, 256, V4_UPTIMES),
                                      flowset(256, b"".join(v4_uptimes(i) for i in range(10)))])
    yield "v9-data-only", v9([flowset(256, b"".join(v4_uptimes(i) for i in range(3)) + bytes(2))])
    yield "v9-options", v9([flowset(1, struct.pack(">HHH", 300, 4, 8) + fields([(1, 4), (34, 4), (160, 8)])),
                            flowset(300, struct.pack(">IIQ", 0, 1, 1_699_000_000_000))])
    yield "ipfix-v6-millis", ipfix([template(2, 257, V6_MILLIS),
                                    flowset(257, b"".join(v6_millis(i) for i in range(5)))])
    variable = b"".join(struct.pack(">4s4s", bytes([192, 0, 2, i]), bytes([198, 51, 100, i])) +
                        (bytes([i]) + b"x" * i if i < 3 else b"\xff" + struct.pack(">H", 300) + b"y" * 300) +
                        struct.pack(">IIII", 7, 1000 + i, 5_000_000, 1_000_000) for i in range(4))
    yield "ipfix-variable-enterprise", ipfix([template(2, 258, V4_VARIABLE), flowset(258, variable)])
    yield "ipfix-options-init-and-uptimes", ipfix([
        flowset(3, struct.pack(">HHH", 301, 2, 1) + fields([(149, 4), (160, 8)])),
        flowset(301, struct.pack(">IQ", 1, 1_699_999_000_000)),
        template(2, 256, V4_UPTIMES),
        flowset(256, b"".join(v4_uptimes(i, 1_000_000) for i in range(4)))])
    yield "ipfix-withdrawal", ipfix([template(2, 256, V4_UPTIMES), flowset(2, struct.pack(">HH", 256, 0)),
                                     flowset(256, v4_uptimes(1)), flowset(2, struct.pack(">HH", 2, 0))])
    yield "ipfix-cut-set", ipfix([template(2, 256, V4_UPTIMES)]) + struct.pack(">HH", 256, 200) + v4_uptimes(1)


def settings_files():
    yield "plain", b"[local]\nport=2048\nbindip=0\n"
    yield "windows", b"; written by the program\r\n[local]\r\nport=5000\r\nbindip=2\r\n"
    yield "other-sections", b"[window]\ntop=10\n\n[local]\nbindip=1\nport=0x800\n[more]\nport=9\n"
    yield "duplicates", b"[local]\nport=1\nPORT=2\n[LOCAL]\nport=3\nbindip=$10\n"
    yield "spaces-quotes", b"\xef\xbb\xbf  [ local ]  \n  port = \"  -$10\"  \nbindip=  +7 ; note\n"
    yield "cr-only", b"[local]\rport=4000\rbindip=-1\r"
    yield "bad-values", b"[local]\nport=2048abc\nbindip=4294967295\nport=1\n"
    yield "no-section", b"port=5\nbindip=6\n"
    yield "empty", b""


VALUES = ["2048", "0x800", "$800", "$000000800", "x800", "+2048", "-$10", " -2147483648",
          "2147483647", "2147483648", "4294967295", "0xFFFFFFFF", "abc", "2048abc", "0x", ""]


def exporter_runs():
    """Runs of datagrams for the exporter accounting: each as a 2-byte length,
    a byte that picks the sender's port, then the datagram."""
    def run(port, d):
        return struct.pack(">HB", len(d), port) + d

    def v5(seq, count, uptime=1_000_000, engine=0, present=None):
        h = struct.pack(">HHIIIIBBH", 5, count, uptime, 1700000000, 0, seq, 0, engine, 0)
        return h + bytes(48 * (count if present is None else present))

    def v9(seq, body=b"", count=0):
        return struct.pack(">HHIIII", 9, count, 1000, 1700000000, seq, 1) + body

    def ipfix(seq, sets):
        body = b"".join(sets)
        return struct.pack(">HHIII", 10, 16 + len(body), 1700000000, seq, 7) + body

    def ipfix_set(set_id, body):
        return struct.pack(">HH", set_id, len(body) + 4) + body

    fixed = struct.pack(">HHHHHH", 256, 2, 8, 4, 12, 4)
    variable = struct.pack(">HHHHHH", 257, 2, 7, 0xFFFF, 4, 1)
    yield "v5-gap-reorder-restart", (
        run(0, v5(0, 30)) + run(0, v5(60, 30)) + run(0, v5(30, 30)) +
        run(0, v5(0, 30, uptime=1000)) + run(1, v5(5, 2, engine=3, present=1)) +
        run(2, v5(0, 31)) + run(3, b"\0\5\0"))
    yield "v9-templates", (
        run(0, v9(1, ipfix_set(0, fixed), 2)) + run(0, v9(3, ipfix_set(300, bytes(8)), 1)) +
        run(1, v9(0, struct.pack(">HH", 256, 200))))
    yield "ipfix-templates", (
        run(0, ipfix(0, [ipfix_set(2, fixed + variable), ipfix_set(256, bytes(24)),
                         ipfix_set(257, b"\0\1\3abc\6\0\1\377\0\2xy\6")])) +
        run(0, ipfix(10, [ipfix_set(256, bytes(8))])) +
        run(1, ipfix(0, [ipfix_set(3, struct.pack(">HHHHH", 300, 1, 1, 149, 4))])))
    # Options records with sampling: v9 SAMPLING_INTERVAL and _ALGORITHM after a
    # system scope; IPFIX packet selection and a probability after a name.
    v9_options = struct.pack(">HHHHHHHHH", 260, 4, 8, 1, 4, 34, 4, 35, 1)
    psamp = struct.pack(">" + "H" * 15, 301, 6, 1, 302, 4, 304, 2, 305, 4, 306, 4,
                        335, 0xFFFF, 311, 8)
    yield "sampling-options", (
        run(0, v9(1, ipfix_set(1, v9_options) +
                  ipfix_set(260, struct.pack(">IIB", 0, 100, 2) + bytes(3)), 2)) +
        run(1, ipfix(0, [ipfix_set(3, psamp),
                         ipfix_set(301, struct.pack(">IHII", 1, 1, 1, 99) + b"s1" +
                                   struct.pack(">d", 0.001))])))


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    rng = random.Random(5)
    for name, items in [("datagramreport", datagrams(rng)),
                        ("templatedreport", templated_datagrams()),
                        ("exporteraccounting", exporter_runs()),
                        # The exporter checks read the same runs of datagrams.
                        ("findings", exporter_runs()),
                        ("settingsfile", settings_files()),
                        ("inivalue", ((f"value-{i:02d}", v.encode()) for i, v in enumerate(VALUES)))]:
        folder = os.path.join(CORPUS, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for item_name, data in items:
            write(folder, item_name, data)


if __name__ == "__main__":
    main()

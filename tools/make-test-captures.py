#!/usr/bin/env python3
"""Writes the small captures of tests/capture/data: one NetFlow v5 datagram
(or a few) in each link type and file format the capture reader takes, plus
fragments, cut and bad files. Every datagram comes from its own source
address, so a test can tell from the packet view's peers which ones were read.

    tools/make-test-captures.py [folder]   (default: tests/capture/data)
"""
import os
import struct
import sys

T0 = 1700000000  # 2023-11-14 22:13:20 UTC
DST4 = bytes([198, 51, 100, 1])
DST6 = bytes.fromhex("20010db8000000000000000000000002")
PORT = 2055


def v5(count, seq=1):
    header = struct.pack("!HHIIIIBBH", 5, count, 1000, T0, 0, seq, 0, 0, 0)
    records = b""
    for i in range(count):
        records += struct.pack("!IIIHHIIIIHHBBBBHHBBH", 0x0a000001 + i, 0x0a000101, 0, 0, 0,
                               1, 100 + i, 500, 900, 1000 + i, 53, 0, 0, 17, 0, 0, 0, 0, 0, 0)
    return header + records


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def udp(payload, sport=5000, dport=PORT):
    return struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload


def ipv4(src, body, ident=1, flags_offset=0, proto=17, total=None):
    length = 20 + len(body) if total is None else total
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, length, ident, flags_offset, 64, proto, 0,
                         bytes(src), DST4)
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + body


def ipv6(src, body, next_header=17):
    return struct.pack("!IHBB16s16s", 0x60000000, len(body), next_header, 64, src, DST6) + body


def src6(n):
    return bytes.fromhex("20010db8000000000000000000000000")[:15] + bytes([n])


def ethernet(ip, ether_type=0x0800, tags=()):
    frame = b"\x02\0\0\0\0\x02" + b"\x02\0\0\0\0\x01"
    for tpid, vid in tags:
        frame += struct.pack("!HH", tpid, vid)
    return frame + struct.pack("!H", ether_type) + ip


def pcap(link, packets, nano=False, snap=262144, swapped=False):
    order = ">" if swapped else "<"
    magic = 0xA1B23C4D if nano else 0xA1B2C3D4
    out = struct.pack(order + "IHHiIII", magic, 2, 4, 0, 0, snap, link)
    for i, packet in enumerate(packets):
        data, stamp = packet if isinstance(packet, tuple) else (packet, None)
        seconds = T0 + i
        fraction = stamp if stamp is not None else (123456789 if nano else 123456)
        out += struct.pack(order + "IIII", seconds, fraction, len(data), len(data)) + data
    return out


def pcapng(link, packets):
    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        length = 12 + len(body)
        return struct.pack("<II", kind, length) + body + struct.pack("<I", length)

    shb = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    # if_tsresol 9: timestamps in nanoseconds.
    options = struct.pack("<HHB3x", 9, 1, 9) + struct.pack("<HH", 0, 0)
    idb = block(1, struct.pack("<HHI", link, 0, 262144) + options)
    out = shb + idb
    for i, data in enumerate(packets):
        stamp = (T0 + i) * 1_000_000_000 + 987654321
        out += block(6, struct.pack("<IIIII", 0, stamp >> 32, stamp & 0xFFFFFFFF, len(data),
                                    len(data)) + data)
    return out


def split(payload, size, packet):
    """The fragments of one UDP datagram, `size` bytes of it each (a multiple
    of 8), each made by packet(offset, more, piece)."""
    body = udp(payload)
    return [packet(offset, offset + size < len(body), body[offset:offset + size])
            for offset in range(0, len(body), size)]


def fragments(src, payload, ident, size):
    return split(payload, size, lambda offset, more, piece: ipv4(
        src, piece, ident, (0x2000 if more else 0) | offset // 8))


def ipv6_fragments(src, payload, ident, size):
    return split(payload, size, lambda offset, more, piece: ipv6(
        src, struct.pack("!BBHI", 17, 0, offset | (1 if more else 0), ident) + piece,
        next_header=44))


def overlapping(src, payload):
    pieces = fragments(src, payload, 11, 512)
    other = bytearray(pieces[1])
    other[-1] ^= 0xFF  # the IPv4 checksum covers only the header
    return pieces[:2] + [bytes(other)] + pieces[2:]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "capture", "data")
    os.makedirs(folder, exist_ok=True)
    one = v5(1)
    big = v5(30)  # 1,464 bytes: fragmented below in pieces of 512
    src = lambda n: [192, 0, 2, n]
    files = {
        "ethernet.pcap": pcap(1, [ethernet(ipv4(src(1), udp(one)))]),
        "ethernet-nano-swapped.pcap": pcap(1, [ethernet(ipv4(src(2), udp(one)))], nano=True,
                                           swapped=True),
        "ethernet-vlan.pcap": pcap(1, [
            ethernet(ipv4(src(3), udp(one)), tags=[(0x8100, 10)]),
            ethernet(ipv4(src(4), udp(one)), tags=[(0x88A8, 20), (0x8100, 30)]),
            ethernet(ipv6(src6(5), udp(one)), 0x86DD, tags=[(0x8100, 10)])]),
        "ethernet.pcapng": pcapng(1, [ethernet(ipv4(src(6), udp(one))),
                                      ethernet(ipv6(src6(7), udp(one)), 0x86DD)]),
        "cooked.pcap": pcap(113, [b"\0\0\0\1\0\6" + b"\2\0\0\0\0\1\0\0" + b"\x08\x00"
                                  + ipv4(src(8), udp(one))]),
        "cooked2.pcap": pcap(276, [b"\x86\xdd\0\0" + b"\0\0\0\1" + b"\0\1\0\6"
                                   + b"\2\0\0\0\0\1\0\0" + ipv6(src6(9), udp(one))]),
        "raw.pcap": pcap(101, [ipv4(src(10), udp(one)), ipv6(src6(11), udp(one))]),
        # A v5 exporter with a fault: a datagram whose count is 0.
        "v5-count-zero.pcap": pcap(101, [ipv4(src(25), udp(one)), ipv4(src(25), udp(v5(0, 2)))]),
        "bsd-loopback.pcap": pcap(0, [struct.pack("<I", 2) + ipv4(src(12), udp(one)),
                                      struct.pack(">I", 30) + ipv6(src6(13), udp(one))]),
        "openbsd-loop.pcap": pcap(108, [struct.pack(">I", 2) + ipv4(src(14), udp(one))]),
        "fragments-in-order.pcap": pcap(1, [ethernet(p) for p in
                                            fragments(src(15), big, 7, 512)]),
        "fragments-out-of-order.pcap": pcap(1, [ethernet(p) for p in
                                                reversed(fragments(src(16), big, 8, 512))]),
        "fragment-missing.pcap": pcap(1, [ethernet(p) for p in
                                          fragments(src(17), big, 9, 512)[:-1]]
                                      + [ethernet(ipv4(src(18), udp(one)))]),
        # A fragment sent again with other bytes: the datagram is given up.
        "fragments-overlapping.pcap": pcap(1, [ethernet(p) for p in overlapping(src(27), big)]
                                           + [ethernet(ipv4(src(28), udp(one)))]),
        "ipv6-fragments.pcap": pcap(101, ipv6_fragments(src6(19), big, 10, 512)),
        "ports-and-protocols.pcap": pcap(101, [
            ipv4(src(20), udp(one, dport=PORT)),
            ipv4(src(21), udp(one, dport=9995)),
            ipv4(src(22), b"\0" * 20, proto=6)]),
        # Two whole packets, then a record header promising more than is there.
        "cut.pcap": pcap(101, [ipv4(src(23), udp(one)), ipv4(src(24), udp(one))])
                    + struct.pack("<IIII", T0 + 2, 0, 100, 100) + b"\x45\0",
        # Files that end inside their file header: a pcap's, a pcapng's first
        # interface description.
        "header-cut.pcap": pcap(101, [])[:16],
        "header-cut.pcapng": pcapng(1, [])[:-8],
        # A whole packet, then a record header with a length no capture has.
        "damaged.pcap": pcap(101, [ipv4(src(26), udp(one))])
                        + struct.pack("<IIII", T0 + 1, 0, 1 << 30, 1 << 30) + b"\0" * 64,
        "empty.pcap": b"",
        "text.pcap": b"time,version,count,peer\r\nnot a capture\r\n",
        "wifi.pcap": pcap(105, [b"\0" * 30]),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

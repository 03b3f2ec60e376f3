#!/usr/bin/env python3
"""Writes two captures of ordinary traffic as a capture on the loopback
interface shows it (Ethernet frames with zero addresses), for replaying
through a NetFlow exporter:
- loopback-traffic.pcap: about 300 conversations between IPv4 loopback
  addresses over two minutes;
- mixed-traffic.pcap: about 120 conversations over two minutes, every other
  one between IPv6 addresses (compressible zeros, zeros inside groups, an
  IPv4-mapped address), the others between IPv4 ones.
TCP connections have a handshake, data both ways and a close; UDP
conversations are request/response pairs. Deterministic; run again to remake:
    python3 tests/hardening/data/make-traffic-pcap.py
"""
import os
import random
import socket
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
START = 1700000000.0  # capture start, seconds since the epoch

SYN, ACK, PSH, FIN = 0x02, 0x10, 0x08, 0x01


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f">{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ip_packet(src, dst, proto, payload, ident):
    header = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0x4000, 64, proto,
                         0, bytes(src), bytes(dst))
    header = header[:10] + struct.pack(">H", checksum(header)) + header[12:]
    return header + payload


def ip6_packet(src, dst, proto, payload, ident):
    flow_label = ident & 0xFFFFF
    return struct.pack(">IHBB16s16s", (6 << 28) | flow_label, len(payload), proto, 64, bytes(src),
                       bytes(dst)) + payload


def pseudo(src, dst, proto, length):
    if len(src) == 16:
        return bytes(src) + bytes(dst) + struct.pack(">IxxxB", length, proto)
    return bytes(src) + bytes(dst) + struct.pack(">BBH", 0, proto, length)


def tcp(src, dst, sport, dport, seq, ack, flags, data):
    segment = struct.pack(">HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65495, 0, 0) + data
    csum = checksum(pseudo(src, dst, 6, len(segment)) + segment)
    return segment[:16] + struct.pack(">H", csum) + segment[18:]


def udp(src, dst, sport, dport, data):
    datagram = struct.pack(">HHHH", sport, dport, 8 + len(data), 0) + data
    csum = checksum(pseudo(src, dst, 17, len(datagram)) + datagram) or 0xFFFF
    return datagram[:6] + struct.pack(">H", csum) + datagram[8:]


def payload(size):
    """Text-like bytes: the content plays no part, and it packs well."""
    return (b"GET /index.html HTTP/1.1 Host: localhost " * (size // 40 + 1))[:size]


def frame(ip):
    ethertype = b"\x86\xdd" if ip[0] >> 4 == 6 else b"\x08\x00"
    return bytes(12) + ethertype + ip


def packet(src, dst, proto, payload, ident):
    build = ip6_packet if len(src) == 16 else ip_packet
    return build(src, dst, proto, payload, ident)


V6_CLIENTS = ["2001:db8::{:x}", "2001:db8:0:1:0:0:0:{:x}", "fd00:a:0:b00::{:x}",
              "::ffff:198.51.100.{}"]
V6_SERVERS = ["2001:db8:aaaa::{:x}", "2001:db8:0:0:1::{:x}"]


def v6(pattern, n):
    return list(socket.inet_pton(socket.AF_INET6, pattern.format(n)))


def endpoints(rng, n, mixed):
    """Client and server addresses of conversation n."""
    if mixed and n % 2 == 1:
        return (v6(V6_CLIENTS[n // 2 % len(V6_CLIENTS)], rng.randrange(1, 255)),
                v6(V6_SERVERS[n // 2 % len(V6_SERVERS)], rng.randrange(1, 20)))
    return ([127, 0, rng.randrange(0, 4), rng.randrange(1, 255)],
            [127, 0, 10, rng.randrange(1, 20)])


def conversations(rng, count, mixed):
    """Yields (time, frame) for every packet of every conversation."""
    for n in range(count):
        client, server = endpoints(rng, n, mixed)
        sport = 32768 + n * 97 % 28000
        t = START + rng.uniform(0, 110)
        ident = rng.randrange(65536)
        if n % 3 == 2:  # a UDP question and its answer, sometimes repeated
            dport = rng.choice([53, 123, 514, 5353])
            for _ in range(rng.randrange(1, 4)):
                question = payload(rng.randrange(20, 80))
                answer = payload(rng.randrange(40, 500))
                yield t, frame(packet(client, server, 17, udp(client, server, sport, dport, question), ident))
                t += rng.uniform(0.0001, 0.01)
                yield t, frame(packet(server, client, 17, udp(server, client, dport, sport, answer), ident + 1))
                t += rng.uniform(0.5, 3)
                ident += 2
            continue
        dport = rng.choice([22, 80, 443, 631, 8080])
        cseq, sseq = rng.randrange(1 << 32), rng.randrange(1 << 32)

        def send(forward, flags, data=b""):
            nonlocal t, cseq, sseq, ident
            ident += 1
            if forward:
                seg = tcp(client, server, sport, dport, cseq, sseq, flags, data)
                cseq = (cseq + len(data) + (1 if flags & (SYN | FIN) else 0)) % (1 << 32)
                ip = packet(client, server, 6, seg, ident)
            else:
                seg = tcp(server, client, dport, sport, sseq, cseq, flags, data)
                sseq = (sseq + len(data) + (1 if flags & (SYN | FIN) else 0)) % (1 << 32)
                ip = packet(server, client, 6, seg, ident)
            result = (t, frame(ip))
            t += rng.uniform(0.00005, 0.2)
            return result

        yield send(True, SYN)
        yield send(False, SYN | ACK)
        yield send(True, ACK)
        for _ in range(rng.randrange(1, 6)):
            yield send(True, PSH | ACK, payload(rng.randrange(1, 300)))
            yield send(False, PSH | ACK, payload(rng.randrange(1, 1400)))
        yield send(True, FIN | ACK)
        yield send(False, FIN | ACK)
        yield send(True, ACK)


def write(name, seed, count, mixed):
    packets = sorted(conversations(random.Random(seed), count, mixed), key=lambda p: p[0])
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for t, data in packets:
            seconds = int(t)
            micros = int(round((t - seconds) * 1e6))
            if micros == 1000000:
                seconds, micros = seconds + 1, 0
            out.write(struct.pack("<IIII", seconds, micros, len(data), len(data)) + data)


def main():
    write("loopback-traffic.pcap", 20231114, 300, False)
    write("mixed-traffic.pcap", 20240305, 120, True)


if __name__ == "__main__":
    main()

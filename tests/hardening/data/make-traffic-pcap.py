#!/usr/bin/env python3
"""Writes loopback-traffic.pcap: ordinary traffic between loopback addresses
as a capture on the loopback interface shows it (Ethernet frames with zero
addresses), for replaying through a NetFlow exporter. About 300 conversations
over two minutes: TCP connections with a handshake, data both ways and a
close, and UDP request/response pairs. Deterministic; run again to remake:
    python3 tests/hardening/data/make-traffic-pcap.py
"""
import os
import random
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "loopback-traffic.pcap")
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


def pseudo(src, dst, proto, length):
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
    return bytes(12) + b"\x08\x00" + ip


def conversations(rng):
    """Yields (time, frame) for every packet of every conversation."""
    for n in range(300):
        client = [127, 0, rng.randrange(0, 4), rng.randrange(1, 255)]
        server = [127, 0, 10, rng.randrange(1, 20)]
        sport = 32768 + n * 97 % 28000
        t = START + rng.uniform(0, 110)
        ident = rng.randrange(65536)
        if n % 3 == 2:  # a UDP question and its answer, sometimes repeated
            dport = rng.choice([53, 123, 514, 5353])
            for _ in range(rng.randrange(1, 4)):
                question = payload(rng.randrange(20, 80))
                answer = payload(rng.randrange(40, 500))
                yield t, frame(ip_packet(client, server, 17, udp(client, server, sport, dport, question), ident))
                t += rng.uniform(0.0001, 0.01)
                yield t, frame(ip_packet(server, client, 17, udp(server, client, dport, sport, answer), ident + 1))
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
                packet = ip_packet(client, server, 6, seg, ident)
            else:
                seg = tcp(server, client, dport, sport, sseq, cseq, flags, data)
                sseq = (sseq + len(data) + (1 if flags & (SYN | FIN) else 0)) % (1 << 32)
                packet = ip_packet(server, client, 6, seg, ident)
            result = (t, frame(packet))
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


def main():
    packets = sorted(conversations(random.Random(20231114)), key=lambda p: p[0])
    with open(OUT, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for t, data in packets:
            seconds = int(t)
            micros = int(round((t - seconds) * 1e6))
            if micros == 1000000:
                seconds, micros = seconds + 1, 0
            out.write(struct.pack("<IIII", seconds, micros, len(data), len(data)) + data)


if __name__ == "__main__":
    main()

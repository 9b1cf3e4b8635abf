#!/usr/bin/env python3
"""Writes the crafted edge-case frames of the HTTP or TLS fixtures as a pcap.

Usage: make_crafted.py http|tls OUT.pcap
Each case is one Ethernet/IPv4/TCP frame; a case may be captured short of
its length on the wire, as a small snap length leaves it.
"""
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def frame(sport, dport, payload, seq=1000):
    src, dst = bytes([10, 77, 81, 1]), bytes([10, 77, 81, 2])
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq, 1, 5 << 4, 0x18, 502, 0, 0)
    pseudo = src + dst + struct.pack("!BBH", 0, 6, len(tcp) + len(payload))
    tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp + payload)) + tcp[18:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp) + len(payload), 1, 0x4000, 64, 6,
                     0, src, dst)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    eth = bytes([2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00])
    return eth + ip + tcp + payload


def http_cases():
    # A request on a port that no row names: found by its request line.
    yield frame(40001, 5555, b"GET /odd/port HTTP/1.1\r\nHost: odd.example\r\n"
                b"User-Agent: kestrova-test\r\n\r\n"), None
    # A request line without its CRLF, the frame captured short inside it.
    req = b"GET /a/long/path/that/the/snap/length/cuts/off.html HTTP/1.1\r\nHost: x\r\n\r\n"
    yield frame(40002, 80, req), 54 + 30
    # A response whose body is binary.
    body = bytes([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]) + bytes(range(0, 40))
    yield frame(80, 40003, b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                b"Content-Length: %d\r\nServer: crafted/1.0\r\n\r\n" % len(body) + body), None
    # A response and its text body in one segment.
    page = b"<html>\r\n<p>one segment</p>\r\n</html>\r\n"
    yield frame(80, 40004, b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                b"Content-Length: %d\r\nLocation: /moved\r\n\r\n" % len(page) + page), None
    # The middle of a binary body: continuation data.
    yield frame(80, 40003, bytes((k * 37 + 11) & 0xFF for k in range(70)), seq=5000), None


def tls_record(ctype, version, body):
    return struct.pack("!BHH", ctype, version, len(body)) + body


def vec(n, data):
    return len(data).to_bytes(n, "big") + data


def ext(etype, data):
    return struct.pack("!HH", etype, len(data)) + data


def client_hello(extensions):
    body = struct.pack("!H", 0x0303) + bytes(range(32)) + vec(1, bytes(32))
    body += vec(2, struct.pack("!4H", 0x1302, 0x1301, 0xC02F, 0x00FF)) + vec(1, b"\0")
    body += vec(2, extensions)
    return b"\x01" + len(body).to_bytes(3, "big") + body


def tls_cases():
    sni = ext(0, vec(2, b"\0" + vec(2, b"cut.example")))
    alpn = ext(16, vec(2, vec(1, b"h2") + vec(1, b"http/1.1")))
    versions = ext(43, vec(1, struct.pack("!2H", 0x0304, 0x0303)))
    groups = ext(10, vec(2, struct.pack("!3H", 0x001D, 0x0017, 0x0018)))
    hello = tls_record(22, 0x0301, client_hello(sni + alpn + versions + groups))
    # A ClientHello captured short inside its extensions (in the ALPN list).
    yield frame(40010, 443, hello), 54 + 5 + 4 + 2 + 32 + 33 + 10 + 2 + 2 + 20 + 9
    # A ClientHello whose extension length runs past the record.
    bad = bytearray(client_hello(sni + alpn))
    at = 4 + 2 + 32 + 33 + 10 + 2 + 2 + len(sni) + 2  # ALPN's length field
    bad[at:at + 2] = struct.pack("!H", 400)
    yield frame(40011, 443, tls_record(22, 0x0301, bytes(bad))), None
    # Two records in one segment on a port no row names: an alert and a
    # ChangeCipherSpec, found by the record header.
    yield frame(40012, 4433, tls_record(21, 0x0303, b"\x02\x28") +
                tls_record(20, 0x0303, b"\x01")), None
    # A record whose length runs past the segment's end: shown as far as it goes.
    yield frame(443, 40013, tls_record(23, 0x0303, bytes(20))[:5] + bytes(12)), None


def main():
    kind, out = sys.argv[1], sys.argv[2]
    cases = http_cases() if kind == "http" else tls_cases()
    with open(out, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for n, (data, caplen) in enumerate(cases):
            cap = data[:caplen] if caplen else data
            f.write(struct.pack("<IIII", 1800000000 + n, 0, len(cap), len(data)))
            f.write(cap)


if __name__ == "__main__":
    main()

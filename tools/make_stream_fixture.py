#!/usr/bin/python3
"""Makes tests/fileview/fixtures/stream.pcap, the capture of the stream window's test.

One HTTP-like TCP connection 10.0.0.1:40000 > 10.0.0.2:80 whose client
sequence numbers wrap past 2^32, with a retransmission, segments out of
order, an overlap, a lost segment and a FIN after it; between its frames
another connection on port 40001 (60 lines in one segment), an ICMP echo, and a UDP exchange
10.0.0.1:5353 > 10.0.0.2:53. Built with python3-scapy, nothing is sent.
Run from the repository root: tools/make_stream_fixture.py
"""

import os

from scapy.all import ICMP, IP, TCP, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fileview",
                   "fixtures", "stream.pcap")
A, B = "10.0.0.1", "10.0.0.2"
MAC_A, MAC_B = "02:00:00:00:00:01", "02:00:00:00:00:02"
ISN_A, ISN_B = 0xFFFFFFF0, 5000

REQUEST = b"GET /index.html HTTP/1.1\r\n"
HOST = b"Host: example\r\n\r\n"
# A reply header longer than the window, so that the window scrolls.
HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" +
        b"".join(b"X-Pad-%02d: %s\r\n" % (k, b"x" * k) for k in range(1, 17)) + b"\r\n")
ONE, TWO, THREE = b"line one\r\n", b"line two\n", b"line three\n"
FOUR, FIVE = b"line four\n", b"bin\x00\x01\x02\xff end\n"
# The other connection: more lines than the window shows.
ROWS = b"".join(b"row %02d\r\n" % k for k in range(1, 61))


def tcp(frm, seq, flags, data=b"", ack=0, sport=40000):
    src, dst = (A, B) if frm == "a" else (B, A)
    smac, dmac = (MAC_A, MAC_B) if frm == "a" else (MAC_B, MAC_A)
    ports = (sport, 80) if frm == "a" else (80, sport)
    pkt = (Ether(src=smac, dst=dmac) / IP(src=src, dst=dst) /
           TCP(sport=ports[0], dport=ports[1], seq=seq & 0xFFFFFFFF, ack=ack & 0xFFFFFFFF,
               flags=flags, window=65535))
    return pkt / Raw(data) if data else pkt


def main():
    a1 = ISN_A + 1                  # the client's first data byte
    b1 = ISN_B + 1
    body = b1 + len(HEAD)           # where the server's body starts
    end_a = a1 + len(REQUEST) + len(HOST)
    end_b = body + len(ONE + TWO + THREE + FOUR + FIVE)
    frames = [
        tcp("a", ISN_A, "S"),
        tcp("b", ISN_B, "SA", ack=a1),
        tcp("a", a1, "A", ack=b1),
        tcp("a", a1, "PA", REQUEST, b1),                       # 4: crosses 2^32
        tcp("a", a1 + len(REQUEST), "PA", HOST, b1),
        tcp("a", a1, "PA", REQUEST, b1),                       # 6: retransmission
        tcp("a", 77, "PA", ROWS, sport=40001),
        tcp("b", b1, "PA", HEAD, end_a),                       # 8: the reply
        tcp("b", body + len(ONE), "PA", TWO, end_a),           # 9: out of order
        Ether(src=MAC_A, dst=MAC_B) / IP(src=A, dst=B) / ICMP(id=1, seq=1) / Raw(b"ping"),
        tcp("b", body, "PA", ONE, end_a),                      # 11: fills the hole
        tcp("b", body + 5, "PA", (ONE + TWO + THREE)[5:], end_a),  # 12: overlap
        # "line four" is lost.
        tcp("b", body + len(ONE + TWO + THREE + FOUR), "PA", FIVE, end_a),
        Ether(src=MAC_A, dst=MAC_B) / IP(src=A, dst=B) / UDP(sport=5353, dport=53) /
        Raw(b"question?"),
        Ether(src=MAC_B, dst=MAC_A) / IP(src=B, dst=A) / UDP(sport=53, dport=5353) /
        Raw(b"answer\r\nsecond line"),
        tcp("a", end_a, "FA", ack=end_b),
        tcp("b", end_b, "FA", ack=end_a + 1),
        tcp("a", end_a + 1, "A", ack=end_b + 1),
    ]
    for k, f in enumerate(frames):
        f.time = 1700000000 + k / 100
    wrpcap(OUT, frames)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes DNS edge cases no well-behaved server sends, one frame each, to the
pcap file given: names that loop or point past the message, records cut short,
counts larger than the records present, mDNS and LLMNR. Run by regen_dns.sh."""
import struct
import sys

from scapy.all import IP, UDP, Ether, Raw, wrpcap


def name(*labels):
    out = b""
    for label in labels:
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def header(ident, flags, qd, an, ns=0, ar=0):
    return struct.pack(">HHHHHH", ident, flags, qd, an, ns, ar)


def rr(owner, rtype, rclass, ttl, data):
    return owner + struct.pack(">HHIH", rtype, rclass, ttl, len(data)) + data


def question(qname, qtype, qclass=1):
    return qname + struct.pack(">HH", qtype, qclass)


def frame(msg, sport=53, dport=40000, src="10.77.53.1", dst="10.77.53.2"):
    # Multicast DNS goes out with a hop limit of 255 (RFC 6762 11).
    ttl = 255 if dst.startswith("224.") else 64
    return (Ether(src="02:00:00:77:53:01", dst="02:00:00:77:53:02") /
            IP(src=src, dst=dst, ttl=ttl) / UDP(sport=sport, dport=dport) / Raw(msg))


www = name("www", "example", "test")
cases = []

# A question whose name is a pointer to itself.
cases.append(frame(header(0x1001, 0x0100, 1, 0) + b"\xc0\x0c" + b"\x00\x01\x00\x01",
                   sport=40000, dport=53, src="10.77.53.2", dst="10.77.53.1"))
# Two names pointing at each other: the question's ends in a pointer to the
# answer's owner, which points back at the question's.
cases.append(frame(header(0x1002, 0x8180, 1, 1) + question(b"\x01a\xc0\x14", 1) +
                   rr(b"\xc0\x0c", 1, 1, 60, bytes([10, 77, 53, 10]))))
# A pointer past the end of the message.
cases.append(frame(header(0x1003, 0x8180, 1, 1) + question(www, 1) +
                   b"\xc0\xf0" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([10, 77, 53, 10])))
# A question name whose last label runs past the message's end.
cases.append(frame(header(0x1004, 0x0100, 1, 0) + b"\x03www\x14examp",
                   sport=40000, dport=53, src="10.77.53.2", dst="10.77.53.1"))
# An A record whose data is cut after two of its four bytes.
cases.append(frame(header(0x1005, 0x8180, 1, 1) + question(www, 1) +
                   b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([10, 77])))
# Three answers counted, one present.
cases.append(frame(header(0x1006, 0x8180, 1, 3) + question(www, 1) +
                   rr(b"\xc0\x0c", 1, 1, 60, bytes([10, 77, 53, 10]))))
# A name longer than 255 bytes: five labels of 63.
long_name = name(*["a" * 63] * 5)
cases.append(frame(header(0x1007, 0x0100, 1, 0) + question(long_name, 1),
                   sport=40000, dport=53, src="10.77.53.2", dst="10.77.53.1"))
# An unknown type and a record type known by name only (HINFO), with an
# EDNS record carrying two options.
opt = rr(b"\0", 41, 4096, 0x00008000,
         struct.pack(">HH", 10, 8) + b"\x01\x02\x03\x04\x05\x06\x07\x08" +
         struct.pack(">HH", 12, 2) + b"\0\0")
cases.append(frame(header(0x1008, 0x8180, 1, 2, 0, 1) + question(www, 255) +
                   rr(b"\xc0\x0c", 65280, 1, 30, b"\x01\x02\x03") +
                   rr(b"\xc0\x0c", 13, 1, 30, b"\x03CPU\x02OS") + opt))
# An mDNS announcement: cache-flush answers (PTR, SRV, TXT, A, AAAA).
svc = name("_http", "_tcp", "local")
inst = name("Printer", "_http", "_tcp", "local")
host = name("printer", "local")
aaaa = bytes.fromhex("fe800000000000000000000000000042")
mdns = header(0, 0x8400, 0, 5) + rr(svc, 12, 1, 4500, inst)
mdns += rr(inst, 33, 0x8001, 120, struct.pack(">HHH", 0, 0, 631) + host)
mdns += rr(inst, 16, 0x8001, 4500, b"\x06txtv=1\x08note=lab")
mdns += rr(host, 1, 0x8001, 120, bytes([10, 77, 53, 60]))
mdns += rr(host, 28, 0x8001, 120, aaaa)
cases.append(frame(mdns, sport=5353, dport=5353, src="10.77.53.60", dst="224.0.0.251"))
# An mDNS question asking for a unicast answer.
cases.append(frame(header(0, 0, 1, 0) + question(host, 1, 0x8001),
                   sport=5353, dport=5353, src="10.77.53.2", dst="224.0.0.251"))
# An LLMNR question.
cases.append(frame(header(0x1011, 0, 1, 0) + question(name("printer"), 1),
                   sport=40001, dport=5355, src="10.77.53.2", dst="224.0.0.252"))

wrpcap(sys.argv[1], cases)

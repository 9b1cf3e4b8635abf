#!/usr/bin/python3
"""Makes the frame fixtures of the dump file viewer's tests.

live.pcap    real traffic between two network namespaces joined by a veth
             pair made here (ARP, ICMP echo, IP fragments, UDP, one TCP
             connection with MSS, SACK and timestamp options);
crafted.pcap frames that Linux does not send (IPX, 802.3, RARP, DECnet, ST,
             IPv6 and TCP/IP edge cases), built with scapy;
net6.pcap    real IPv6 and VLAN traffic between two namespaces: neighbour
             discovery, ICMPv6 echo, UDP (one datagram in fragments), one TCP
             connection, and IPv4 and IPv6 over an 802.1Q VLAN and over an
             802.1Q VLAN inside an 802.1ad one (double-tagged);
link.pcap    frames Linux does not send: 802.3 with LLC/SNAP, IPv6 extension
             header chains, a later IPv6 fragment, a TCP header cut short by
             its datagram's length, more than two VLAN tags, built with scapy;
net4.pcap    real traffic through a router namespace between two others: ICMP
             port unreachable and time exceeded (a UDP probe with TTL 1),
             ICMPv6 port unreachable and packet too big, IGMP v2 and v3
             reports of groups joined, and pings through a VXLAN;
encap.pcap   frames of tunnels and edge cases built with scapy (this kernel
             has no GRE devices): GRE with key, sequence and checksum over
             IPv4 and IPv6, transparent Ethernet bridging, GRE nested past
             the bound, a VXLAN frame cut inside, the QinQ tag 9100h, an
             IPv4 total length of 0, an ICMP error whose datagram is cut,
             IGMP queries of each version and a report of several records;
*.tshark.tsv tshark's decode of every frame of each file, the reference the
             golden test checks the viewer's fields against.

Needs root (network namespaces), tcpdump, tshark and python3-scapy. Every
traffic step is bounded in count and time and stays inside the namespaces.
Run from the repository root: tools/make_fileview_fixtures.py
"""

import os
import subprocess
import sys
import time

from scapy.all import (ARP, GRE, ICMP, VXLAN, ICMPv6EchoRequest, ICMPv6ND_NA, ICMPv6ND_RA, IP, IPv6,
                       IPv6ExtHdrDestOpt, IPv6ExtHdrFragment, IPv6ExtHdrHopByHop,
                       IPv6ExtHdrRouting, LLC, SNAP, TCP, UDP, Dot1AD, Dot1Q, Dot3, Ether, Raw,
                       wrpcap)
from scapy.contrib.igmp import IGMP
from scapy.contrib.igmpv3 import IGMPv3, IGMPv3gr, IGMPv3mq, IGMPv3mr

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fileview",
                   "fixtures")
NS_A, NS_B = "kfvA", "kfvB"
IF_A, IF_B = "kfv0", "kfv1"
IP_A, IP_B = "10.77.0.1", "10.77.0.2"
MAC_A, MAC_B = "02:00:00:77:00:01", "02:00:00:77:00:02"


def run(*cmd, check=True, **kw):
    return subprocess.run(list(cmd), check=check, **kw)


def ns(name, *cmd, **kw):
    return run("ip", "netns", "exec", name, *cmd, **kw)


def teardown():
    for n in (NS_A, NS_B):
        run("ip", "netns", "del", n, check=False, stderr=subprocess.DEVNULL)


TCP_SERVER = """
import socket
s = socket.socket(); s.settimeout(8)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("%s", 7777)); s.listen(1)
c, _ = s.accept(); c.settimeout(4)
data = c.recv(100); c.sendall(b"reply:" + data); c.close(); s.close()
""" % IP_B

TCP_CLIENT = """
import socket
c = socket.create_connection(("%s", 7777), timeout=4)
c.sendall(b"hello kestrova"); c.recv(100); c.close()
""" % IP_B

UDP_CLIENT = """
import socket
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.sendto(b"kestrova udp datagram", ("%s", 9))
# A datagram larger than the MTU, sent in IP fragments.
u.setsockopt(socket.IPPROTO_IP, 10, 0)  # IP_MTU_DISCOVER = IP_PMTUDISC_DONT
u.sendto(bytes(i & 0xFF for i in range(2000)), ("%s", 9))
""" % (IP_B, IP_B)

# Two ICMP echo requests; the kernel of the other namespace answers them.
PING = """
import socket, struct, time
def csum(b):
    s = sum(struct.unpack("!%%dH" %% (len(b) // 2), b))
    s = (s >> 16) + (s & 0xFFFF); s += s >> 16
    return ~s & 0xFFFF
r = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP); r.settimeout(1)
for seq in (1, 2):
    body = struct.pack("!HH", 0x4b56, seq) + b"kestrova echo data"
    msg = struct.pack("!BBH", 8, 0, 0) + body
    msg = struct.pack("!BBH", 8, 0, csum(msg)) + body
    r.sendto(msg, ("%s", 0))
    try: r.recv(200)
    except OSError: pass
    time.sleep(0.3)
""" % IP_B


def live(path):
    teardown()
    try:
        run("ip", "netns", "add", NS_A)
        run("ip", "netns", "add", NS_B)
        run("ip", "link", "add", IF_A, "netns", NS_A, "address", MAC_A, "type", "veth",
            "peer", "name", IF_B, "netns", NS_B, "address", MAC_B)
        ns(NS_A, "ip", "addr", "add", IP_A + "/24", "dev", IF_A)
        ns(NS_B, "ip", "addr", "add", IP_B + "/24", "dev", IF_B)
        for n, i in ((NS_A, IF_A), (NS_B, IF_B)):
            ns(n, "ip", "link", "set", "lo", "up")
            ns(n, "ip", "link", "set", i, "up")
        time.sleep(1)
        dump = subprocess.Popen(["ip", "netns", "exec", NS_B, "timeout", "20", "tcpdump", "-i",
                                 IF_B, "-U", "-c", "40", "-w", path, "not ip6"],
                                stderr=subprocess.DEVNULL)
        time.sleep(1.5)
        ns(NS_A, "timeout", "5", "python3", "-c", PING)
        ns(NS_A, "timeout", "5", "python3", "-c", UDP_CLIENT)
        server = subprocess.Popen(["ip", "netns", "exec", NS_B, "timeout", "10", "python3",
                                   "-c", TCP_SERVER])
        time.sleep(0.5)
        ns(NS_A, "timeout", "5", "python3", "-c", TCP_CLIENT)
        server.wait(timeout=12)
        time.sleep(1)
        dump.terminate()
        dump.wait(timeout=25)
    finally:
        teardown()


def ipx(dst_node, src_node, ptype, dsock, ssock, payload):
    hdr = bytes([0xFF, 0xFF]) + (30 + len(payload)).to_bytes(2, "big") + bytes([0, ptype])
    hdr += bytes.fromhex("00000001") + bytes.fromhex(dst_node.replace(":", "")) + dsock
    hdr += bytes.fromhex("0000abcd") + bytes.fromhex(src_node.replace(":", "")) + ssock
    return hdr + payload


def decnet(etype, body):
    # The length word (little-endian) counts the bytes after it.
    return Ether(dst="aa:00:04:00:01:04", src="aa:00:04:00:02:04", type=etype) / Raw(
        len(body).to_bytes(2, "little") + body)


def crafted(path):
    a, b = MAC_A, MAC_B
    frames = [
        # Novell raw 802.3: IPX_Nov, IPX view, file server socket 0451h.
        Dot3(dst="ff:ff:ff:ff:ff:ff", src="00:11:22:33:44:55") /
        Raw(ipx("ff:ff:ff:ff:ff:ff", "00:11:22:33:44:55", 0x11, b"\x04\x51", b"\x40\x03",
                bytes(range(0x20, 0x50)))),
        # 802.2 LLC with SAP F0h (NetBIOS): IPX_Lan, unknown view.
        Dot3(dst="03:00:00:00:00:01", src=a) / LLC(dsap=0xF0, ssap=0xF0, ctrl=3) /
        Raw(b"\x2c\x00\xff\xefNETBIOS-NAME"),
        # 802.3 spanning tree: 802.3, unknown view.
        Dot3(dst="01:80:c2:00:00:00", src=a) / LLC(dsap=0x42, ssap=0x42, ctrl=3) /
        Raw(bytes(35)),
        # RARP request reverse.
        Ether(dst="ff:ff:ff:ff:ff:ff", src=a, type=0x8035) /
        ARP(op=3, hwsrc=a, psrc="0.0.0.0", hwdst=a, pdst="0.0.0.0"),
        # DECnet routing, LAT and LAVC types.
        decnet(0x6003, bytes([0x81, 0x0d, 0x02, 0x00, 0xaa, 0x00, 0x04, 0x00, 0x01, 0x04,
                              0x00, 0x00, 0xaa, 0x00, 0x04, 0x00, 0x02, 0x04, 0x05, 0x10,
                              0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07])),
        decnet(0x6004, bytes(range(40))),
        decnet(0x6007, bytes(range(1, 30))),
        # ST: IP protocol 5.
        Ether(dst=b, src=a) / IP(src=IP_A, dst=IP_B, proto=5) /
        Raw(bytes([0x52, 0x03, 0x00, 0x20, 0x12, 0x34]) + b"stream data."),
        # IPv6: listed with an empty Info text.
        Ether(dst=b, src=a) / IPv6(src="fd00::1", dst="fd00::2") / UDP(sport=5000, dport=53),
        # TCP with data offset 6 and option MSS 1460.
        Ether(dst=b, src=a) / IP(src=IP_A, dst=IP_B) /
        TCP(sport=1025, dport=80, seq=0x01020304, ack=0, flags="S", window=8192,
            options=[("MSS", 1460)]),
        # Two no-operations and a timestamp: " Opt=Unknown".
        Ether(dst=b, src=a) / IP(src=IP_A, dst=IP_B) /
        TCP(sport=1026, dport=23, seq=7, ack=9, flags="PA", urgptr=0,
            options=[("NOP", None), ("NOP", None), ("Timestamp", (1, 2))]) / Raw(b"abc"),
        # IHL 5, TCP data offset 5.
        Ether(dst=b, src=a) / IP(src=IP_A, dst=IP_B, tos=0xb8) /
        TCP(sport=21, dport=1027, seq=1, ack=2, flags="A", urgptr=5) / Raw(b"220 ready\r\n"),
        # A later fragment (offset 185 units) of a TCP datagram: no segment window.
        Ether(dst=b, src=a) / IP(src=IP_A, dst=IP_B, proto=6, frag=185, flags=0, id=0x4242) /
        Raw(bytes(range(64))),
        # UDP with a 200-byte data part holding 7Fh, 80h and 1Fh.
        Ether(dst=b, src=a) / IP(src=IP_A, dst=IP_B) / UDP(sport=1028, dport=69) /
        Raw(bytes([0x7F, 0x80, 0x1F, 0x41]) + bytes((i * 7) & 0xFF for i in range(196))),
    ]
    wrpcap(path, frames)


# The IPv6 and VLAN namespaces carry the process id in their names, so that
# runs never meet.
PID = os.getpid()
NS6_A, NS6_B = "kfv6a%d" % PID, "kfv6b%d" % PID
PY = "/usr/bin/python3"  # the one with scapy
IF6_A, IF6_B = "k6a%d" % PID, "k6b%d" % PID
IP6_A, IP6_B = "fd00:77::1", "fd00:77::2"

TCP6 = """
import socket, sys
if sys.argv[1] == "server":
    s = socket.socket(socket.AF_INET6); s.settimeout(8)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("%s", 7777)); s.listen(1)
    c, _ = s.accept(); c.settimeout(4)
    data = c.recv(100); c.sendall(b"reply:" + data); c.close(); s.close()
else:
    c = socket.create_connection(("%s", 7777), timeout=4)
    c.sendall(b"hello kestrova over ipv6"); c.recv(100); c.close()
""" % (IP6_B, IP6_B)

UDP6 = """
import socket
u = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
u.sendto(b"kestrova udp6 datagram", ("%s", 9))
# Larger than the link's MTU: the kernel sends it in fragments.
u.sendto(bytes(i & 0xFF for i in range(2000)), ("%s", 9))
""" % (IP6_B, IP6_B)


VLAN_SEND = """
from scapy.all import ARP, Dot1AD, Dot1Q, Ether, ICMPv6EchoRequest, IP, IPv6, UDP, Raw, sendp
a, b = "%s", "%s"
sendp([
    Ether(dst=b, src=a) / Dot1Q(vlan=100, prio=5) /
    IPv6(src="%s", dst="%s") / ICMPv6EchoRequest(id=0x4b57, seq=1, data=b"tagged"),
    Ether(dst="ff:ff:ff:ff:ff:ff", src=a) / Dot1Q(vlan=100, prio=5) /
    ARP(op=1, hwsrc=a, psrc="10.78.0.1", pdst="10.78.0.2"),
    Ether(dst=b, src=a) / Dot1AD(vlan=200, prio=1, id=1) / Dot1Q(vlan=300, prio=0) /
    IP(src="10.79.0.1", dst="10.79.0.2") / UDP(sport=4444, dport=9) / Raw(b"double tagged"),
    Ether(dst=b, src=a) / Dot1AD(vlan=200) / Dot1Q(vlan=300) /
    IPv6(src="%s", dst="%s") / UDP(sport=4445, dport=9) / Raw(b"double tagged v6"),
], iface="%%s", verbose=False)
""" % (MAC_A, MAC_B, IP6_A, IP6_B, IP6_A, IP6_B)


def teardown6():
    for n in (NS6_A, NS6_B):
        run("ip", "netns", "del", n, check=False, stderr=subprocess.DEVNULL)


def net6(path):
    teardown6()
    try:
        run("ip", "netns", "add", NS6_A)
        run("ip", "netns", "add", NS6_B)
        run("ip", "link", "add", IF6_A, "netns", NS6_A, "address", MAC_A, "type", "veth",
            "peer", "name", IF6_B, "netns", NS6_B, "address", MAC_B)
        for n, i, last in ((NS6_A, IF6_A, 1), (NS6_B, IF6_B, 2)):
            ns(n, "sysctl", "-qw", "net.ipv6.conf.all.router_solicitations=0")
            ns(n, "sysctl", "-qw", "net.ipv6.conf.default.router_solicitations=0")
            ns(n, "ip", "link", "set", "lo", "up")
            ns(n, "ip", "link", "set", i, "up")
            ns(n, "ip", "-6", "addr", "add", "fd00:77::%d/64" % last, "dev", i, "nodad")
        time.sleep(2)
        dump = subprocess.Popen(["ip", "netns", "exec", NS6_B, "timeout", "25", "tcpdump", "-i",
                                 IF6_B, "-U", "-c", "60", "-w", path, "ip6 or vlan"],
                                stderr=subprocess.DEVNULL)
        time.sleep(1.5)
        # The first echo needs neighbour discovery: solicitation, advertisement.
        ns(NS6_A, "timeout", "5", "ping", "-6", "-c", "2", "-i", "0.3", "-W", "1", IP6_B,
           stdout=subprocess.DEVNULL)
        ns(NS6_A, "timeout", "5", "python3", "-c", UDP6)
        server = subprocess.Popen(["ip", "netns", "exec", NS6_B, "timeout", "10", "python3",
                                   "-c", TCP6, "server"])
        time.sleep(0.5)
        ns(NS6_A, "timeout", "5", "python3", "-c", TCP6, "client")
        server.wait(timeout=12)
        # This kernel has no VLAN devices: the tagged frames are sent over the
        # veth pair from a packet socket.
        ns(NS6_A, "timeout", "10", PY, "-c", VLAN_SEND % IF6_A)
        time.sleep(1)
        dump.terminate()
        dump.wait(timeout=30)
    finally:
        teardown6()


def link(path):
    a, b = MAC_A, MAC_B
    payload = bytes(range(0x30, 0x50))
    frames = [
        # 802.3 with LLC/SNAP (RFC 1042) carrying an IPv4 UDP datagram.
        Dot3(dst=b, src=a) / LLC(dsap=0xAA, ssap=0xAA, ctrl=3) / SNAP(OUI=0, code=0x0800) /
        IP(src=IP_A, dst=IP_B) / UDP(sport=4000, dport=53) / Raw(b"snap udp"),
        # 802.3 with LLC/SNAP carrying IPv6 and an ICMPv6 echo request.
        Dot3(dst=b, src=a) / LLC(dsap=0xAA, ssap=0xAA, ctrl=3) / SNAP(OUI=0, code=0x86DD) /
        IPv6(src="fd00::1", dst="fd00::2") / ICMPv6EchoRequest(id=0x4b56, seq=7, data=b"snap6"),
        # SNAP with another organisation's code (Cisco's CDP): no EtherType.
        Dot3(dst="01:00:0c:cc:cc:cc", src=a) / LLC(dsap=0xAA, ssap=0xAA, ctrl=3) /
        SNAP(OUI=0x00000C, code=0x2000) / Raw(bytes(24)),
        # Hop-by-hop, routing and destination options before TCP.
        Ether(dst=b, src=a) / IPv6(src="fd00::1", dst="fd00::2", tc=0xB8, fl=0x12345, hlim=9) /
        IPv6ExtHdrHopByHop() / IPv6ExtHdrRouting(addresses=["fd00::3"], segleft=1) /
        IPv6ExtHdrDestOpt() /
        TCP(sport=40000, dport=443, seq=123456789, flags="S", options=[("MSS", 1440)]),
        # A later fragment of a UDP datagram: no segment window.
        Ether(dst=b, src=a) / IPv6(src="fd00::1", dst="fd00::2") /
        IPv6ExtHdrFragment(nh=17, offset=185, m=1, id=0xA1B2C3D4) / Raw(payload),
        # A first fragment: the UDP header is there.
        Ether(dst=b, src=a) / IPv6(src="fd00::1", dst="fd00::2") /
        IPv6ExtHdrFragment(nh=17, offset=0, m=1, id=0xA1B2C3D5) /
        UDP(sport=5353, dport=5353, len=1000) / Raw(payload),
        # A neighbour advertisement with its flags, and a router advertisement
        # to the all-nodes group.
        Ether(dst="33:33:00:00:00:01", src=a) / IPv6(src="fe80::1", dst="ff02::1", hlim=255) /
        ICMPv6ND_NA(R=1, S=0, O=1, tgt="fe80::1"),
        Ether(dst="33:33:00:00:00:01", src=a) / IPv6(src="fe80::1", dst="ff02::1", hlim=255) /
        ICMPv6ND_RA(),
        # IPv4 total length 40 with a TCP data offset of 24: the last four bytes
        # of the header lie past the datagram, in the frame's padding (which
        # looks like an MSS option here).
        Ether(dst=b, src=a, type=0x0800) / Raw(bytes(IP(src=IP_A, dst=IP_B, len=40) /
                                        TCP(sport=1029, dport=80, seq=5, flags="S",
                                            dataofs=6))[:40] + bytes([2, 4, 5, 0xB4, 0, 0])),
        # An IPv6 payload length of 12 with a 20-byte TCP header.
        Ether(dst=b, src=a, type=0x86DD) / Raw(bytes(IPv6(src="fd00::1", dst="fd00::2", plen=12, nh=6) /
                                        TCP(sport=1030, dport=80, seq=6, flags="S"))),
        # Three VLAN tags: 802.1ad, 802.1Q, 802.1Q, then IPv4.
        Ether(dst=b, src=a) / Dot1AD(vlan=10, prio=1) / Dot1Q(vlan=20, prio=2, id=1) /
        Dot1Q(vlan=30, prio=3) / IP(src=IP_A, dst=IP_B) / UDP(sport=7, dport=7) / Raw(b"q3"),
        # IPX under its EtherType, in Ethernet II and behind SNAP.
        Ether(dst="ff:ff:ff:ff:ff:ff", src="00:11:22:33:44:55", type=0x8137) /
        Raw(ipx("ff:ff:ff:ff:ff:ff", "00:11:22:33:44:55", 0x04, b"\x04\x52", b"\x40\x05",
                bytes(16))),
        Dot3(dst="ff:ff:ff:ff:ff:ff", src="00:11:22:33:44:55") /
        LLC(dsap=0xAA, ssap=0xAA, ctrl=3) / SNAP(OUI=0, code=0x8137) /
        Raw(ipx("ff:ff:ff:ff:ff:ff", "00:11:22:33:44:55", 0x11, b"\x04\x51", b"\x40\x06",
                bytes(8))),
    ]
    wrpcap(path, frames)


# The router namespace joins A (10.81.0.0/24, fd00:81::/64) and B
# (10.82.0.0/24, fd00:82::/64); its link to B has an IPv6 MTU of 1280.
NS4 = ["kfv4a%d" % PID, "kfv4r%d" % PID, "kfv4b%d" % PID]
IF4 = ["k4a%d" % PID, "k4ra%d" % PID, "k4rb%d" % PID, "k4b%d" % PID]

IGMP_JOIN = """
import socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for group in sys.argv[2:]:
    if "/" in group:  # a source-specific join: group/source
        g, src = group.split("/")
        mreq = socket.inet_aton(g) + socket.inet_aton(sys.argv[1]) + socket.inet_aton(src)
        s.setsockopt(socket.IPPROTO_IP, 39, mreq)  # IP_ADD_SOURCE_MEMBERSHIP
    else:
        mreq = socket.inet_aton(group) + socket.inet_aton(sys.argv[1])
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    time.sleep(0.3)
time.sleep(0.5)
"""

PROBES = """
import socket
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, 1)
u.sendto(b"probe ttl 1", ("10.82.0.2", 33434))
u.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, 64)
u.sendto(b"probe closed port", ("10.82.0.2", 33435))
v = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
v.sendto(b"probe6 closed port", ("fd00:82::2", 33436))
v.setsockopt(socket.IPPROTO_IPV6, 23, 0)  # IPV6_MTU_DISCOVER: IPV6_PMTUDISC_DONT
v.sendto(bytes(1400), ("fd00:82::2", 33437))
"""


def net4(path):
    def down():
        for n in NS4:
            run("ip", "netns", "del", n, check=False, stderr=subprocess.DEVNULL)
    down()
    a, r, b = NS4
    try:
        for n in NS4:
            run("ip", "netns", "add", n)
            ns(n, "sysctl", "-qw", "net.ipv6.conf.all.router_solicitations=0")
            ns(n, "sysctl", "-qw", "net.ipv6.conf.default.router_solicitations=0")
            ns(n, "ip", "link", "set", "lo", "up")
        run("ip", "link", "add", IF4[0], "netns", a, "address", MAC_A, "type", "veth", "peer",
            "name", IF4[1], "netns", r)
        run("ip", "link", "add", IF4[2], "netns", r, "type", "veth", "peer", "name", IF4[3],
            "netns", b, "address", MAC_B)
        ns(r, "ip", "link", "set", IF4[2], "mtu", "1280")
        ns(b, "ip", "link", "set", IF4[3], "mtu", "1280")
        ns(r, "sysctl", "-qw", "net.ipv4.ip_forward=1")
        ns(r, "sysctl", "-qw", "net.ipv6.conf.all.forwarding=1")
        for n, i, v4, v6 in ((a, IF4[0], "10.81.0.1/24", "fd00:81::1/64"),
                             (r, IF4[1], "10.81.0.254/24", "fd00:81::fe/64"),
                             (r, IF4[2], "10.82.0.254/24", "fd00:82::fe/64"),
                             (b, IF4[3], "10.82.0.2/24", "fd00:82::2/64")):
            ns(n, "ip", "addr", "add", v4, "dev", i)
            ns(n, "ip", "-6", "addr", "add", v6, "dev", i, "nodad")
            ns(n, "ip", "link", "set", i, "up")
        ns(a, "ip", "route", "add", "default", "via", "10.81.0.254")
        ns(a, "ip", "-6", "route", "add", "default", "via", "fd00:81::fe")
        ns(b, "ip", "route", "add", "default", "via", "10.82.0.254")
        ns(b, "ip", "-6", "route", "add", "default", "via", "fd00:82::fe")
        # A VXLAN between A and B through the router.
        for n, local, remote, inner, mac in ((a, "10.81.0.1", "10.82.0.2", "10.90.0.1/24",
                                              "02:00:00:90:00:01"),
                                             (b, "10.82.0.2", "10.81.0.1", "10.90.0.2/24",
                                              "02:00:00:90:00:02")):
            ns(n, "ip", "link", "add", "vx0", "address", mac, "type", "vxlan", "id", "42",
               "dstport", "4789", "local", local, "remote", remote)
            ns(n, "ip", "addr", "add", inner, "dev", "vx0")
            ns(n, "sysctl", "-qw", "net.ipv6.conf.vx0.disable_ipv6=1")
            ns(n, "ip", "link", "set", "vx0", "up")
        time.sleep(2)
        dump = subprocess.Popen(["ip", "netns", "exec", a, "timeout", "25", "tcpdump", "-i",
                                 IF4[0], "-U", "-c", "40", "-w", path,
                                 "(icmp and icmp[0] != 0 and icmp[0] != 8) or igmp or "
                                 "(icmp6 and ip6[40] < 5) or udp port 4789"],
                                stderr=subprocess.DEVNULL)
        time.sleep(1.5)
        # Neighbours first, so that the probes go out at once.
        ns(a, "ping", "-c", "1", "-W", "1", "10.81.0.254", stdout=subprocess.DEVNULL, check=False)
        ns(a, "ping", "-6", "-c", "1", "-W", "1", "fd00:81::fe", stdout=subprocess.DEVNULL,
           check=False)
        ns(r, "ping", "-c", "1", "-W", "1", "10.82.0.2", stdout=subprocess.DEVNULL, check=False)
        ns(r, "ping", "-6", "-c", "1", "-W", "1", "fd00:82::2", stdout=subprocess.DEVNULL,
           check=False)
        ns(a, "timeout", "5", "python3", "-c", PROBES)
        time.sleep(0.5)
        conf = "/proc/sys/net/ipv4/conf/%s/force_igmp_version" % IF4[0]
        ns(a, "sh", "-c", "echo 2 > " + conf)
        ns(a, "timeout", "5", "python3", "-c", IGMP_JOIN, "10.81.0.1", "239.1.2.3")
        ns(a, "sh", "-c", "echo 3 > " + conf)
        ns(a, "timeout", "5", "python3", "-c", IGMP_JOIN, "10.81.0.1", "239.1.2.4",
           "232.1.1.1/10.82.0.2")
        ns(a, "timeout", "5", "ping", "-c", "2", "-i", "0.3", "-W", "1", "10.90.0.2",
           stdout=subprocess.DEVNULL, check=False)
        time.sleep(1)
        dump.terminate()
        dump.wait(timeout=30)
    finally:
        down()


def encap(path):
    a, b = MAC_A, MAC_B
    echo = ICMP(type=8, id=0x4b58, seq=1) / Raw(b"through the tunnel")
    inner4 = IP(src="10.91.0.1", dst="10.91.0.2") / echo
    inner_eth = Ether(src="02:00:00:91:00:01", dst="02:00:00:91:00:02") / inner4

    def nested(levels):
        pkt = inner4
        for k in range(levels):
            pkt = IP(src="10.92.0.%d" % (k + 1), dst="10.92.1.%d" % (k + 1)) / GRE(proto=0x0800) / pkt
        return Ether(dst=b, src=a) / pkt

    vxlan = bytes(Ether(dst=b, src=a) / IP(src="10.81.0.1", dst="10.82.0.2") /
                  UDP(sport=40000, dport=4789) / VXLAN(vni=42, flags=0x08) / inner_eth)
    zero = bytearray(bytes(IP(src=IP_A, dst=IP_B) / ICMP(type=8, id=7, seq=9) / Raw(b"tso frame")))
    zero[2:4] = b"\x00\x00"  # total length 0, as segmentation offload leaves it
    quoted = bytes(IP(src=IP_A, dst=IP_B) / UDP(sport=40001, dport=33434) / Raw(b"cut"))
    frames = [
        # GRE with key and sequence number over IPv4, carrying an IPv4 echo.
        Ether(dst=b, src=a) / IP(src="10.92.0.1", dst="10.92.0.2") /
        GRE(key_present=1, key=42, seqnum_present=1, seqence_number=7, proto=0x0800) / inner4,
        # Transparent Ethernet bridging (gretap) with a checksum.
        Ether(dst=b, src=a) / IP(src="10.92.0.1", dst="10.92.0.2") /
        GRE(chksum_present=1, proto=0x6558) / inner_eth,
        # GRE over IPv6 carrying IPv6 and an ICMPv6 echo.
        Ether(dst=b, src=a) / IPv6(src="fd00:92::1", dst="fd00:92::2") / GRE(proto=0x86DD) /
        IPv6(src="fd00:91::1", dst="fd00:91::2") / ICMPv6EchoRequest(id=0x4b59, seq=2),
        # GRE in GRE five deep: the network view stops at its bound.
        nested(5),
        # VXLAN whole, and cut inside its inner frame's IPv4 header.
        Ether(vxlan),
        Ether(vxlan[:14 + 20 + 8 + 8 + 14 + 10]),
        # The QinQ tag 9100h in front of an 802.1Q tag.
        Ether(dst=b, src=a, type=0x9100) / Dot1Q(vlan=100, prio=3) / Dot1Q(vlan=200) /
        IP(src=IP_A, dst=IP_B) / UDP(sport=4446, dport=9) / Raw(b"old qinq"),
        # IPv4 total length 0 with an ICMP echo behind it.
        Ether(dst=b, src=a, type=0x0800) / Raw(bytes(zero)),
        # A port unreachable error that quotes its datagram only up to the
        # middle of the UDP header's destination port.
        Ether(dst=a, src=b) / IP(src=IP_B, dst=IP_A) / ICMP(type=3, code=3) / Raw(quoted[:23]),
        # A redirect and a parameter problem.
        Ether(dst=a, src=b) / IP(src=IP_B, dst=IP_A) / ICMP(type=5, code=1, gw="10.77.0.9") /
        IP(src=IP_A, dst="10.99.0.1") / UDP(sport=40002, dport=53),
        Ether(dst=a, src=b) / IP(src=IP_B, dst=IP_A) / ICMP(type=12, code=0, ptr=20) /
        IP(src=IP_A, dst=IP_B, proto=6) / TCP(sport=40003, dport=80),
        # IGMP: a version 1 report, a version 2 query and leave, a version 3
        # query with sources and a version 3 report of three records.
        Ether(dst="01:00:5e:01:02:05", src=a) / IP(src=IP_A, dst="239.1.2.5", ttl=1, proto=2) /
        Raw(bytes(IGMP(type=0x12, gaddr="239.1.2.5"))),
        Ether(dst="01:00:5e:00:00:01", src=a) / IP(src=IP_A, dst="224.0.0.1", ttl=1) /
        IGMP(type=0x11, mrcode=100, gaddr="0.0.0.0"),
        Ether(dst="01:00:5e:00:00:02", src=a) / IP(src=IP_A, dst="224.0.0.2", ttl=1) /
        IGMP(type=0x17, gaddr="239.1.2.3"),
        Ether(dst="01:00:5e:01:02:03", src=a) / IP(src=IP_A, dst="239.1.2.3", ttl=1) /
        IGMPv3() / IGMPv3mq(gaddr="239.1.2.3", s=1, qrv=2, qqic=125,
                            srcaddrs=["10.1.1.1", "10.1.1.2", "10.1.1.3", "10.1.1.4", "10.1.1.5"]),
        Ether(dst="01:00:5e:00:00:16", src=a) / IP(src=IP_A, dst="224.0.0.22", ttl=1) /
        IGMPv3(type=0x22) / IGMPv3mr(records=[
            IGMPv3gr(rtype=4, maddr="239.1.2.3"),
            IGMPv3gr(rtype=1, maddr="232.1.1.1", srcaddrs=["10.82.0.2", "10.82.0.3"]),
            IGMPv3gr(rtype=6, maddr="232.1.1.2", srcaddrs=["10.82.0.4"])]),
    ]
    wrpcap(path, frames)


FIELDS = [
    "frame.number", "frame.len", "eth.src", "eth.dst", "eth.type", "eth.len", "llc.dsap",
    "ip.version", "ip.hdr_len", "ip.dsfield", "ip.len", "ip.id", "ip.flags",
    "ip.frag_offset", "ip.ttl", "ip.proto", "ip.checksum", "ip.src", "ip.dst",
    "icmp.type", "icmp.code", "icmp.checksum",
    "tcp.srcport", "tcp.dstport", "tcp.seq_raw", "tcp.ack_raw", "tcp.hdr_len",
    "tcp.window_size_value", "tcp.flags", "tcp.urgent_pointer", "tcp.options.mss_val",
    "udp.srcport", "udp.dstport", "udp.length", "udp.checksum",
    "arp.hw.type", "arp.proto.type", "arp.hw.size", "arp.proto.size", "arp.opcode",
    "arp.src.hw_mac", "arp.src.proto_ipv4", "arp.dst.hw_mac", "arp.dst.proto_ipv4",
    "ipx.checksum", "ipx.len", "ipx.hops", "ipx.packet_type", "ipx.dst.net", "ipx.dst.node",
    "ipx.dst.socket", "ipx.src.net", "ipx.src.node", "ipx.src.socket",
]


# The IPv6, ICMPv6, VLAN and LLC fields of the new fixtures; every occurrence
# (a double-tagged frame has two of each VLAN field), separated by commas.
FIELDS6 = FIELDS + [
    "vlan.priority", "vlan.dei", "vlan.id", "vlan.etype", "ieee8021ad.priority",
    "ieee8021ad.dei", "ieee8021ad.id", "llc.ssap", "llc.control", "llc.oui", "llc.type",
    "llc.pid",
    "ipv6.version", "ipv6.tclass", "ipv6.flow", "ipv6.plen", "ipv6.nxt", "ipv6.hlim",
    "ipv6.src", "ipv6.dst", "ipv6.hopopts.len_oct", "ipv6.routing.len_oct",
    "ipv6.routing.type", "ipv6.routing.segleft", "ipv6.dstopts.len_oct",
    "ipv6.fraghdr.offset", "ipv6.fraghdr.more", "ipv6.fraghdr.ident",
    "icmpv6.type", "icmpv6.code", "icmpv6.checksum", "icmpv6.echo.identifier",
    "icmpv6.echo.sequence_number", "icmpv6.nd.ns.target_address",
    "icmpv6.nd.na.target_address", "icmpv6.nd.na.flag.r", "icmpv6.nd.na.flag.s",
    "icmpv6.nd.na.flag.o",
]

# The fields of the tunnels, ICMP errors and IGMP.
FIELDS4 = FIELDS6 + [
    "icmp.redir_gw", "icmp.pointer", "icmp.mtu", "icmpv6.mtu",
    "igmp.version", "igmp.type", "igmp.max_resp", "igmp.checksum", "igmp.maddr", "igmp.s",
    "igmp.qrv", "igmp.qqic", "igmp.num_src", "igmp.saddr", "igmp.num_grp_recs",
    "igmp.record_type", "igmp.aux_data_len",
    "gre.flags_and_version", "gre.proto", "gre.key", "gre.sequence_number", "gre.checksum",
    "vxlan.flags", "vxlan.vni",
]


def reference(pcap, tsv, fields=FIELDS, occurrence="f"):
    args = ["tshark", "-r", pcap, "-o", "ip.defragment:FALSE", "-o", "ipv6.defragment:FALSE",
            "-o", "tcp.relative_sequence_numbers:FALSE",
            "-T", "fields", "-E", "header=y", "-E", "separator=/t", "-E",
            "occurrence=" + occurrence, "-E", "aggregator=,"]
    for f in fields:
        args += ["-e", f]
    with open(tsv, "w") as out:
        run(*args, stdout=out, stderr=subprocess.DEVNULL)


def main():
    os.makedirs(OUT, exist_ok=True)
    # Names of the captures to make again; "none" only renews tshark's decodes.
    which = sys.argv[1:] or ["live", "crafted", "net6", "link", "net4", "encap"]
    makers = {"live": live, "crafted": crafted, "net6": net6, "link": link, "net4": net4,
              "encap": encap}
    for name in which:
        if name in makers:
            makers[name](os.path.join(OUT, name + ".pcap"))
    for name in ("live", "crafted", "net6", "link", "net4", "encap"):
        pcap = os.path.join(OUT, name + ".pcap")
        if os.path.exists(pcap):
            if name in ("net4", "encap"):
                reference(pcap, os.path.join(OUT, name + ".tshark.tsv"), FIELDS4, "a")
            elif name in ("net6", "link"):
                reference(pcap, os.path.join(OUT, name + ".tshark.tsv"), FIELDS6, "a")
            else:
                reference(pcap, os.path.join(OUT, name + ".tshark.tsv"))


if __name__ == "__main__":
    main()

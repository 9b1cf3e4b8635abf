#!/usr/bin/env bash
# Makes the NTP fixtures again: ntp.pcap, real exchanges (chronyd as a
# server of local stratum 3; ntpdate and chronyd -Q as clients, neither
# setting the clock) between two network namespaces of its own, and
# ntp-crafted.pcap, the edge cases; then tshark's decode of each as
# ntp.tshark.tsv and ntp-crafted.tshark.tsv. Review the diff of
# tests/proto/fixtures/ before committing it.
# Needs root, chrony, ntpsec-ntpdate, tcpdump, tshark, python3-scapy.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/tests/proto/fixtures
mkdir -p "$out"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$root/tests/proto/netns_lib.sh"
netns_init
ns_s=kntp-srv$$
ns_c=kntp-cli$$
netns_pair "$ns_s" vsrv "$ns_c" vcli noipv6
netns_up "$ns_s" vsrv 10.77.41.1/24
netns_up "$ns_c" vcli 10.77.41.2/24

cat >"$scratch/server.conf" <<EOF
local stratum 3
allow 10.77.41.0/24
bindaddress 10.77.41.1
cmdport 0
pidfile $scratch/server.pid
EOF
cat >"$scratch/client.conf" <<EOF
server 10.77.41.1 iburst maxsamples 2
cmdport 0
pidfile $scratch/client.pid
EOF

netns_capture "$ns_s" vsrv "$scratch/ntp.pcap" 30 'udp port 123'
# -x: the server never adjusts the clock (the namespaces share it).
ip netns exec "$ns_s" timeout 20 chronyd -d -x -u root -f "$scratch/server.conf" \
    >"$scratch/server.log" 2>&1 &
server=$!
sleep 2
ip netns exec "$ns_c" timeout 10 ntpdate -q 10.77.41.1
# -Q: the offset is printed, the clock left alone.
ip netns exec "$ns_c" timeout 10 chronyd -Q -u root -f "$scratch/client.conf" -t 8
sleep 0.5
kill "$server" 2>/dev/null || true
wait "$server" || true
sleep 0.5
netns_capture_stop
cp "$scratch/ntp.pcap" "$out/ntp.pcap"

"${PYTHON:-/usr/bin/python3}" - "$out/ntp-crafted.pcap" <<'EOF'
import struct, sys
from scapy.all import Ether, IP, UDP, Raw

frames = []

def ntp(li=0, vn=4, mode=4, stratum=2, poll=6, prec=-20, delay=0, disp=0, refid=b'\x0a\x4d\x29\x01',
        ts=((0, 0), (0, 0), (0, 0), (0, 0)), tail=b''):
    b = struct.pack('!BBbbII', li << 6 | vn << 3 | mode, stratum, poll, prec, delay, disp) + refid
    for s, f in ts:
        b += struct.pack('!II', s, f)
    return b + tail

def add(payload, cut=None, sport=123, dport=123):
    f = bytes(Ether(src='02:4b:4e:00:00:01', dst='02:4b:4e:00:00:02') /
              IP(src='10.77.41.1', dst='10.77.41.2') / UDP(sport=sport, dport=dport) / Raw(payload))
    frames.append((f, cut))

T = 0xEB0E4A5C  # Dec 19, 2024
# A server reply with zero reference and origin time stamps.
add(ntp(ts=((0, 0), (0, 0), (T, 0x80000000), (T, 0x80001000))))
# Stratum 1, a reference clock's name; fractions at the edges; a time
# stamp of era 0's second half (1968) and of era 1 (after 2036).
add(ntp(stratum=1, refid=b'GPS\0', delay=0x00018000, disp=0x00000042, prec=-29,
        ts=((T, 0xffffffff), (0x80000000, 1), (0x00000010, 5), (T + 1, 0x12345678))))
# A kiss code at stratum 0.
add(ntp(li=3, stratum=0, refid=b'RATE', poll=10, ts=((0, 0), (0, 0), (0, 0), (T, 4)), mode=4))
# Symmetric active and passive, broadcast, version 3, a leap warning.
add(ntp(mode=1, li=1, vn=3, ts=((T, 1 << 31), (T, 0), (T, 3), (T, 0x7fffffff))))
add(ntp(mode=2, li=2, vn=3, stratum=16, ts=((T, 1), (T, 2), (T, 3), (T, 4))))
add(ntp(mode=5, ts=((T, 0), (0, 0), (0, 0), (T + 64, 0x40000000))), dport=123)
# A key identifier and MD5 digest; an extension field before a SHA-1 one.
add(ntp(mode=3, stratum=0, refid=b'\0\0\0\0', ts=((0, 0), (0, 0), (0, 0), (T, 1 << 30)),
        tail=struct.pack('!I', 7) + bytes(range(16))), sport=40123)
add(ntp(mode=3, stratum=0, refid=b'\0\0\0\0', ts=((0, 0), (0, 0), (0, 0), (T, 1 << 29)),
        tail=struct.pack('!HH', 0x0104, 16) + bytes(12) + struct.pack('!I', 9) + bytes(range(20))),
    sport=40123)
# Control messages: a read-variables request and its response with text.
add(struct.pack('!BBHHHHH', 2 << 3 | 6, 2, 1, 0, 0, 0, 0), sport=40124)
text = b'version="ntpd 4.2.8p15", processor="x86_64", system="Linux",\r\nleap=00, stratum=3'
add(struct.pack('!BBHHHHH', 2 << 3 | 6, 0x82, 1, 0x0615, 0, 0, len(text)) + text + bytes(-len(text) % 4),
    dport=40124)
# A control message whose count runs past the message.
add(struct.pack('!BBHHHHH', 2 << 3 | 6, 0x82, 2, 0, 0, 0, 40) + b'abc=1', dport=40124)
# Private (mode 7): a monitor list request and a response with items.
add(struct.pack('!BBBBHH', 2 << 3 | 7, 0, 3, 42, 0, 0) + bytes(40), sport=40125)
add(struct.pack('!BBBBHH', 0x80 | 2 << 3 | 7, 5, 3, 42, 2, 72) + bytes(144), dport=40125)
# A server reply cut by the capture inside its receive time stamp, and a
# message shorter than its header (the frame holds it all).
add(ntp(ts=((T, 1), (T, 2), (T, 3), (T, 4))), cut=14 + 20 + 8 + 36)
add(ntp()[:20])

with open(sys.argv[1], 'wb') as f:
    f.write(struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))
    for k, (frame, cut) in enumerate(frames):
        data = frame[:cut] if cut else frame
        f.write(struct.pack('<IIII', 1799100000 + k, 0, len(data), len(frame)) + data)
EOF

fields=(frame.number _ws.col.Info ntp.flags.li ntp.flags.vn ntp.flags.mode ntp.stratum ntp.ppoll
    ntp.precision ntp.rootdelay ntp.rootdispersion ntp.refid ntp.reftime ntp.org ntp.rec ntp.xmt
    ntp.keyid ntp.mac ntp.ext.type ntp.ext.length ntp.ctrl.flags2.r ntp.ctrl.flags2.error
    ntp.ctrl.flags2.more ntp.ctrl.flags2.opcode ntp.ctrl.sequence ntp.ctrl.status
    ntp.ctrl.associd ntp.ctrl.offset ntp.ctrl.count ntp.priv.flags.r ntp.priv.flags.more
    ntp.priv.auth ntp.priv.seq ntp.priv.impl ntp.priv.reqcode ntp.priv.err ntp.priv.numitems
    ntp.priv.itemsize)
for name in ntp ntp-crafted; do
    tshark_fields "$out/$name.pcap" "$out/$name.tshark.tsv" -n 2>/dev/null
done
git -C "$root" diff --stat -- tests/proto/fixtures

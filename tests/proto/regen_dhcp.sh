#!/usr/bin/env bash
# Makes the DHCP fixtures again: dhcp.pcap, a real exchange (dnsmasq as the
# server, dhclient as the client sending its host name: Discover, Offer,
# Request, ACK, Release) between two network namespaces of its own, and
# dhcp-crafted.pcap, the edge cases; then tshark's decode of each as
# dhcp.tshark.tsv and dhcp-crafted.tshark.tsv. Review the diff of
# tests/proto/fixtures/ before committing it.
# Needs root, dnsmasq-base, isc-dhcp-client, tcpdump, tshark, python3-scapy.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/tests/proto/fixtures
mkdir -p "$out"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$root/tests/proto/netns_lib.sh"
netns_init
ns_s=kdhcp-srv$$
ns_c=kdhcp-cli$$
netns_pair "$ns_s" vsrv "$ns_c" vcli noipv6
ip -n "$ns_s" link set vsrv address 02:4b:44:00:00:01
ip -n "$ns_c" link set vcli address 02:4b:44:00:00:0c
netns_up "$ns_s" vsrv 10.77.40.1/24
netns_up "$ns_c" vcli

# The client's script only sets the address, so nothing outside the
# namespace (resolv.conf) is touched.
cat >"$scratch/script.sh" <<'EOF'
#!/bin/sh
case "$reason" in BOUND|RENEW|REBIND|REBOOT) ip addr add "$new_ip_address/24" dev "$interface" ;; esac
exit 0
EOF
chmod +x "$scratch/script.sh"
cat >"$scratch/dhclient.conf" <<'EOF'
send host-name "kestrova-client";
send dhcp-client-identifier 1:02:4b:44:00:00:0c;
request subnet-mask, broadcast-address, routers, domain-name, domain-name-servers, host-name,
        ntp-servers, interface-mtu;
EOF
client() {
    ip netns exec "$ns_c" timeout 15 dhclient "$@" -v -cf "$scratch/dhclient.conf" \
        -sf "$scratch/script.sh" -lf "$scratch/client.leases" -pf "$scratch/client.pid" vcli
}

netns_capture "$ns_s" vsrv "$scratch/dhcp.pcap" 40 'udp port 67 or udp port 68'
ip netns exec "$ns_s" timeout 30 dnsmasq --no-daemon --conf-file=/dev/null --port=0 \
    --interface=vsrv --bind-interfaces --dhcp-range=10.77.40.50,10.77.40.99,255.255.255.0,1h \
    --dhcp-option=6,10.77.40.1 --domain=kestrova.test --no-ping \
    --dhcp-leasefile="$scratch/dnsmasq.leases" --pid-file="$scratch/dnsmasq.pid" \
    >"$scratch/dnsmasq.log" 2>&1 &
server=$!
sleep 1.5
client -1
sleep 0.5
client -r
sleep 1
kill "$server" 2>/dev/null || true
wait "$server" || true
sleep 0.5
netns_capture_stop
cp "$scratch/dhcp.pcap" "$out/dhcp.pcap"

# The crafted cases, one frame each, in a pcap written here so that a
# record's captured length can be less than its length.
"${PYTHON:-/usr/bin/python3}" - "$out/dhcp-crafted.pcap" <<'EOF'
import struct, sys
from scapy.all import Ether, IP, UDP, Raw

MAC = bytes.fromhex('024b4400000c')
frames = []

def bootp(op=1, xid=0x3d1d, htype=1, hlen=6, hops=0, secs=0, flags=0, ciaddr='0.0.0.0',
          yiaddr='0.0.0.0', siaddr='0.0.0.0', giaddr='0.0.0.0', chaddr=MAC, sname=b'',
          file=b'', options=None, vend=None):
    ip4 = lambda a: bytes(int(x) for x in a.split('.'))
    b = struct.pack('!BBBBIHH', op, htype, hlen, hops, xid, secs, flags)
    b += ip4(ciaddr) + ip4(yiaddr) + ip4(siaddr) + ip4(giaddr)
    b += chaddr.ljust(16, b'\0') + sname.ljust(64, b'\0') + file.ljust(128, b'\0')
    if options is not None:
        b += bytes.fromhex('63825363') + options
    elif vend is not None:
        b += vend
    return b

def opt(code, value):
    return bytes([code, len(value)]) + value

def add(payload, src='0.0.0.0', dst='255.255.255.255', sport=68, dport=67, cut=None):
    f = bytes(Ether(src='02:4b:44:00:00:0c', dst='ff:ff:ff:ff:ff:ff') /
              IP(src=src, dst=dst) / UDP(sport=sport, dport=dport) / Raw(payload))
    frames.append((f, cut))

# A relayed Discover: hops, giaddr, relay agent information with circuit
# and remote id, a request list with a code of no name, a client id of
# type 0 and the broadcast flag.
add(bootp(hops=1, giaddr='10.77.40.254', flags=0x8000, options=
          opt(53, b'\x01') + opt(61, b'\x00kestrova-box') + opt(55, bytes([1, 3, 6, 15, 224, 121])) +
          opt(82, opt(1, b'eth0/1/3') + opt(2, MAC) + opt(9, b'\x00\x00\x0d\xe9\x00')) + b'\xff'),
    src='10.77.40.254', dst='10.77.40.1', sport=67)
# BOOTP without options: sname, file and an empty vendor area.
add(bootp(sname=b'bootsrv', file=b'pxelinux.0', vend=bytes(64)))
# A BOOTP reply with the cookie and no message type.
add(bootp(op=2, yiaddr='10.77.40.60', siaddr='10.77.40.1', file=b'boot/kernel',
          options=b'\x01\x04\xff\xff\xff\x00\xff' + bytes(10)), src='10.77.40.1',
    dst='10.77.40.60', sport=67, dport=68)
# A host name whose length runs past the message (the frame holds it all).
add(bootp(xid=0x1234abcd, options=opt(53, b'\x03') + opt(50, bytes([10, 77, 40, 59])) +
          bytes([12, 40]) + b'kestrova-c'))
# An ACK cut by the capture inside its options.
ack = bootp(op=2, xid=0xcafe0001, yiaddr='10.77.40.61', siaddr='10.77.40.1', options=
            opt(53, b'\x05') + opt(54, bytes([10, 77, 40, 1])) + opt(51, b'\x00\x00\x0e\x10') +
            opt(1, bytes([255, 255, 255, 0])) + opt(3, bytes([10, 77, 40, 1])) +
            opt(6, bytes([10, 77, 40, 1, 10, 77, 40, 2])) + opt(15, b'kestrova.test') + b'\xff')
add(ack, src='10.77.40.1', dst='10.77.40.61', sport=67, dport=68, cut=14 + 20 + 8 + 280)
# Decline, NAK with a message, Inform from a configured client, a
# transaction id with leading zeros.
add(bootp(xid=0x00003d1d, options=opt(53, b'\x04') + opt(50, bytes([10, 77, 40, 59])) +
          opt(54, bytes([10, 77, 40, 1])) + b'\xff'))
add(bootp(op=2, xid=0x00000007, options=opt(53, b'\x06') + opt(54, bytes([10, 77, 40, 1])) +
          opt(56, b'wrong address') + b'\xff'), src='10.77.40.1', sport=67, dport=68)
add(bootp(xid=0x0badf00d, ciaddr='10.77.40.70', options=opt(53, b'\x08') +
          opt(57, b'\x05\xdc') + opt(60, b'kestrova 1.0') + b'\xff'), src='10.77.40.70',
    dst='10.77.40.1')
# Options in the sname and file fields (overload 3).
add(bootp(op=2, xid=0x0000beef, yiaddr='10.77.40.62',
          sname=opt(66, b'tftp.kestrova.test') + b'\xff',
          file=opt(67, b'/boot/pxe.0') + b'\xff',
          options=opt(53, b'\x02') + opt(52, b'\x03') + opt(54, bytes([10, 77, 40, 1])) + b'\xff'),
    src='10.77.40.1', dst='10.77.40.62', sport=67, dport=68)
# InfiniBand: no hardware address in chaddr.
add(bootp(htype=32, hlen=0, chaddr=b'', vend=bytes(64)))
# More value kinds: pads, a negative time offset, a flag, the MTU, an
# endless lease, vendor bytes over more than one line, an unknown option,
# a client id that is not a MAC.
add(bootp(op=2, xid=0x5eed, yiaddr='10.77.40.63', options=opt(53, b'\x05') + b'\x00\x00\x00' +
          opt(2, struct.pack('!i', -3600)) + opt(19, b'\x01') + opt(26, b'\x05\xdc') +
          opt(51, b'\xff\xff\xff\xff') + opt(43, bytes(range(1, 31))) + opt(224, b'\x01\x02\x03') +
          opt(61, b'\xff\x00\x00\x00\x01\x00\x03\x00\x01' + MAC) + opt(42, bytes([10, 77, 40, 1])) +
          b'\xff'), src='10.77.40.1', sport=67, dport=68)
# A relay agent sub-option past its option's end.
add(bootp(xid=0x82, options=opt(53, b'\x01') + bytes([82, 6, 1, 9]) + b'abcd' + b'\xff'))
# The message ends at an option's code (no length).
add(bootp(xid=0x83, options=opt(53, b'\x01') + bytes([12])))
# A message shorter than the fixed header.
add(bootp(xid=0x84)[:100])

with open(sys.argv[1], 'wb') as f:
    f.write(struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))
    for k, (frame, cut) in enumerate(frames):
        data = frame[:cut] if cut else frame
        f.write(struct.pack('<IIII', 1799100000 + k, 0, len(data), len(frame)) + data)
EOF

fields=(frame.number _ws.col.Info dhcp.type dhcp.hw.type dhcp.hw.len dhcp.hops dhcp.id dhcp.secs
    dhcp.flags dhcp.ip.client dhcp.ip.your dhcp.ip.server dhcp.ip.relay dhcp.hw.mac_addr
    dhcp.hw.addr dhcp.server dhcp.file dhcp.cookie dhcp.option.type dhcp.option.length
    dhcp.option.dhcp dhcp.option.hostname dhcp.option.requested_ip_address
    dhcp.option.dhcp_server_id dhcp.option.ip_address_lease_time dhcp.option.renewal_time_value
    dhcp.option.rebinding_time_value dhcp.option.subnet_mask dhcp.option.broadcast_address
    dhcp.option.router dhcp.option.domain_name_server dhcp.option.domain_name
    dhcp.option.ntp_server dhcp.option.request_list_item dhcp.option.message
    dhcp.option.dhcp_max_message_size dhcp.option.interface_mtu dhcp.option.time_offset
    dhcp.option.option_overload dhcp.option.tftp_server_name dhcp.option.bootfile_name
    dhcp.option.vendor_class_id dhcp.option.value dhcp.client_id.type dhcp.client_id
    dhcp.option.agent_information_option.agent_circuit_id
    dhcp.option.agent_information_option.agent_remote_id)
for name in dhcp dhcp-crafted; do
    tshark_fields "$out/$name.pcap" "$out/$name.tshark.tsv" -n 2>/dev/null
done
git -C "$root" diff --stat -- tests/proto/fixtures

#!/bin/bash
# Makes the DNS fixtures again and tshark's decode of them:
#   fixtures/dns.pcap          dig asking dnsmasq, each in a network namespace
#                              of its own joined by a veth pair (UDP, TCP, IPv6)
#   fixtures/dns-crafted.pcap  edge cases written by dns_crafted.py
#   fixtures/*.tshark.tsv      tshark's fields of every frame
# Needs root, iproute2, dnsmasq, dig (bind9-dnsutils), tcpdump, tshark and
# python3-scapy. Every program runs under a timeout; the namespaces go at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
fx=$here/fixtures
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"
netns_init
srv=kdns-srv
cli=kdns-cli
netns_pair $srv kdnsv0 $cli kdnsv1
netns_up $srv kdnsv0 10.77.53.1/24 fd00:77::1/64
netns_up $cli kdnsv1 10.77.53.2/24 fd00:77::2/64

# An authoritative zone, so that a name not in it gets NXDOMAIN with the SOA.
ip netns exec $srv timeout 60 dnsmasq --keep-in-foreground --conf-file=/dev/null \
    --no-resolv --no-hosts --bind-interfaces --interface=kdnsv0 --except-interface=lo \
    --pid-file="$scratch/dnsmasq.pid" --user=root \
    --auth-zone=example.test,10.77.53.0/24,fd00:77::/64 --auth-server=ns1.example.test,kdnsv0 \
    --auth-soa=2027010401,hostmaster.example.test \
    --host-record=www.example.test,10.77.53.10,fd00:77::10 \
    --host-record=ns1.example.test,10.77.53.1 \
    --host-record=cli.example.test,10.77.53.2,fd00:77::2 \
    --host-record=mail.example.test,10.77.53.25 \
    --host-record=sip.example.test,10.77.53.50 \
    --cname=alias.example.test,www.example.test \
    --mx-host=example.test,mail.example.test,10 \
    --txt-record=example.test,"v=spf1 -all" \
    --srv-host=_sip._udp.example.test,sip.example.test,5060,1,5 \
    --local-ttl=300 &
sleep 1

netns_capture $cli kdnsv1 "$scratch/dns.pcap" 60 port 53
sleep 1

q() { ip netns exec $cli timeout 5 dig +tries=1 +time=2 "$@" >/dev/null || true; }
q @10.77.53.1 +noedns www.example.test A
q @10.77.53.1 +noedns ns1.example.test A
q @10.77.53.1 +noedns www.example.test AAAA
q @10.77.53.1 +noedns alias.example.test A
q @10.77.53.1 +noedns example.test MX
q @10.77.53.1 +noedns example.test TXT
q @10.77.53.1 +noedns _sip._udp.example.test SRV
q @10.77.53.1 +noedns -x 10.77.53.10
q @10.77.53.1 +noedns nx.example.test A
q @10.77.53.1 +noedns example.test SOA
q @10.77.53.1 +noedns +tcp www.example.test A
q @10.77.53.1 +edns=0 +bufsize=1232 +cookie +dnssec mail.example.test A
q @fd00:77::1 +noedns www.example.test AAAA
q @fd00:77::1 +noedns cli.example.test AAAA
sleep 1
netns_capture_stop
cp "$scratch/dns.pcap" "$fx/dns.pcap"

/usr/bin/python3 "$here/dns_crafted.py" "$fx/dns-crafted.pcap"

fields=(frame.number _ws.col.Info dns.id dns.flags dns.flags.response dns.flags.opcode
    dns.flags.rcode dns.count.queries dns.count.answers dns.count.auth_rr dns.count.add_rr
    dns.qry.name dns.qry.type dns.qry.class dns.qry.qu dns.resp.name dns.resp.type
    dns.resp.class dns.resp.cache_flush dns.resp.ttl dns.resp.len dns.a dns.aaaa dns.cname
    dns.ns dns.mx.preference dns.mx.mail_exchange dns.txt dns.srv.priority dns.srv.weight
    dns.srv.port dns.srv.target dns.soa.mname dns.soa.rname dns.soa.serial_number
    dns.ptr.domain_name dns.rr.udp_payload_size dns.resp.ext_rcode dns.resp.edns0_version
    dns.resp.z.do dns.opt.code dns.opt.len _ws.malformed _ws.expert.message)
for name in dns dns-crafted; do
    tshark_fields "$fx/$name.pcap" "$fx/$name.tshark.tsv" -n
done

#!/usr/bin/env bash
# Makes the TLS fixtures again and tshark's decode of them: openssl s_client
# and curl against openssl s_server (a self-signed key made here) between two
# network namespaces joined by a veth pair, captured with tcpdump, plus
# crafted edge cases. Run as root.
# Usage: tests/proto/regen_tls.sh
set -euo pipefail
cd "$(dirname "$0")/fixtures"
scratch=$(mktemp -d)
cli=kh-tls-c srv=kh-tls-s
cleanup() {
  ip netns pids "$srv" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  ip netns del "$srv" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

ip netns add "$cli"
ip netns add "$srv"
ip link add kh-tc type veth peer name kh-ts
ip link set kh-tc netns "$cli"
ip link set kh-ts netns "$srv"
ip -n "$cli" addr add 10.77.82.1/24 dev kh-tc
ip -n "$srv" addr add 10.77.82.2/24 dev kh-ts
for ns in "$cli" "$srv"; do ip -n "$ns" link set lo up; done
ip -n "$cli" link set kh-tc up
ip -n "$srv" link set kh-ts up

# A small EC key keeps the Certificate message within one segment.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
  -subj /CN=example.com -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
srvx() { timeout 30 ip netns exec "$srv" "$@"; }
srvx openssl s_server -quiet -accept 443 -cert "$scratch/cert.pem" -key "$scratch/key.pem" \
  -alpn h2,http/1.1 -www >/dev/null 2>&1 &
srvx openssl s_server -quiet -accept 8443 -cert "$scratch/cert.pem" -key "$scratch/key.pem" \
  -tls1_3 -www >/dev/null 2>&1 &
srvx tcpdump -U -s 0 -i kh-ts -w "$scratch/all.pcap" tcp 2>/dev/null &
sleep 1.5
client() { timeout 5 ip netns exec "$cli" "$@" >/dev/null 2>&1 || true; }
# TLS 1.3 and TLS 1.2, each with a server name and ALPN; the client closes
# after the handshake.
client openssl s_client -connect 10.77.82.2:443 -servername example.com -alpn h2,http/1.1 \
  </dev/null
client openssl s_client -connect 10.77.82.2:443 -servername example.com -alpn h2,http/1.1 \
  -tls1_2 </dev/null
# A TLS 1.2 client against a TLS 1.3 server: a plain protocol_version alert.
client openssl s_client -connect 10.77.82.2:8443 -servername example.com -tls1_2 </dev/null
# curl's https request (its own hello, SNI by --resolve).
client curl -sk --max-time 4 --resolve www.example.com:443:10.77.82.2 https://www.example.com/
sleep 1
ip netns pids "$srv" | xargs -r kill -INT 2>/dev/null || true
wait || true
tshark -r "$scratch/all.pcap" -Y 'tcp.len > 0' -F pcap -w tls.pcap 2>/dev/null
python3 ../make_crafted.py tls tls-crafted.pcap

fields=(frame.number _ws.col.Info tls.record.content_type tls.record.version tls.record.length
        tls.handshake.type tls.handshake.version tls.handshake.session_id_length
        tls.handshake.ciphersuite tls.handshake.comp_method tls.handshake.extension.type
        tls.handshake.extensions_server_name tls.handshake.extensions_alpn_str
        tls.handshake.extensions.supported_version tls.handshake.extensions_supported_group
        tls.handshake.sig_hash_alg tls.handshake.extensions_key_share_group
        tls.alert_message.level tls.alert_message.desc)
args=()
for f in "${fields[@]}"; do args+=(-e "$f"); done
for name in tls tls-crafted; do
  tshark -r "$name.pcap" -o tcp.desegment_tcp_streams:FALSE \
    -o tcp.analyze_sequence_numbers:FALSE -o tls.desegment_ssl_records:FALSE \
    -o tls.desegment_ssl_application_data:FALSE -d tcp.port==4433,tls -T fields -E header=y \
    -E separator=/t -E occurrence=a -E aggregator=, "${args[@]}" >"$name.tshark.tsv"
done

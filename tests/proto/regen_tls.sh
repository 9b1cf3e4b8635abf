#!/usr/bin/env bash
# Makes the TLS fixtures again and tshark's decode of them: openssl s_client
# and curl against openssl s_server (a self-signed key made here) between two
# network namespaces joined by a veth pair, captured with tcpdump, plus
# crafted edge cases. Run as root.
# Usage: tests/proto/regen_tls.sh
set -euo pipefail
cd "$(dirname "$0")/fixtures"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. ../netns_lib.sh
netns_init
cli=kh-tls-c srv=kh-tls-s
netns_pair "$cli" kh-tc "$srv" kh-ts
netns_up "$cli" kh-tc 10.77.82.1/24
netns_up "$srv" kh-ts 10.77.82.2/24

# A small EC key keeps the Certificate message within one segment.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
  -subj /CN=example.com -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
srvx() { timeout 30 ip netns exec "$srv" "$@"; }
srvx openssl s_server -quiet -accept 443 -cert "$scratch/cert.pem" -key "$scratch/key.pem" \
  -alpn h2,http/1.1 -www >/dev/null 2>&1 &
srvx openssl s_server -quiet -accept 8443 -cert "$scratch/cert.pem" -key "$scratch/key.pem" \
  -tls1_3 -www >/dev/null 2>&1 &
netns_capture "$srv" kh-ts "$scratch/all.pcap" 30 tcp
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
netns_stop "$srv"
tshark -r "$scratch/all.pcap" -Y 'tcp.len > 0' -F pcap -w tls.pcap 2>/dev/null
python3 ../make_crafted.py tls tls-crafted.pcap

fields=(frame.number _ws.col.Info tls.record.content_type tls.record.version tls.record.length
        tls.handshake.type tls.handshake.version tls.handshake.session_id_length
        tls.handshake.ciphersuite tls.handshake.comp_method tls.handshake.extension.type
        tls.handshake.extensions_server_name tls.handshake.extensions_alpn_str
        tls.handshake.extensions.supported_version tls.handshake.extensions_supported_group
        tls.handshake.sig_hash_alg tls.handshake.extensions_key_share_group
        tls.alert_message.level tls.alert_message.desc)
for name in tls tls-crafted; do
  tshark_fields "$name.pcap" "$name.tshark.tsv" -o tcp.desegment_tcp_streams:FALSE \
    -o tcp.analyze_sequence_numbers:FALSE -o tls.desegment_ssl_records:FALSE \
    -o tls.desegment_ssl_application_data:FALSE -d tcp.port==4433,tls
done

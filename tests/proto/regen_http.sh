#!/usr/bin/env bash
# Makes the HTTP fixtures again and tshark's decode of them: curl against
# python3's http.server between two network namespaces joined by a veth
# pair, captured with tcpdump, plus crafted edge cases. Run as root.
# Usage: tests/proto/regen_http.sh
set -euo pipefail
cd "$(dirname "$0")/fixtures"
fix=$PWD
scratch=$(mktemp -d)
cli=kh-http-c srv=kh-http-s
cleanup() {
  ip netns pids "$srv" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  ip netns del "$srv" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

ip netns add "$cli"
ip netns add "$srv"
ip link add kh-hc type veth peer name kh-hs
ip link set kh-hc netns "$cli"
ip link set kh-hs netns "$srv"
ip -n "$cli" addr add 10.77.80.1/24 dev kh-hc
ip -n "$srv" addr add 10.77.80.2/24 dev kh-hs
ip -n "$cli" link set kh-hc up
ip -n "$srv" link set kh-hs up
ip -n "$cli" link set lo up
ip -n "$srv" link set lo up

mkdir -p "$scratch/www/docs"
printf '<html><body><h1>Kestrova</h1><p>It works.</p></body></html>\n' >"$scratch/www/index.html"
printf 'hello\n' >"$scratch/www/docs/a.txt"
(cd "$scratch/www" && exec timeout 30 ip netns exec "$srv" python3 -m http.server 80 \
  --bind 10.77.80.2 >/dev/null 2>&1) &
timeout 30 ip netns exec "$srv" tcpdump -U -s 0 -i kh-hs -w "$scratch/all.pcap" tcp port 80 \
  2>/dev/null &
sleep 1.5
c() { timeout 5 ip netns exec "$cli" curl -s -o /dev/null "$@" || true; }
c http://10.77.80.2/index.html
c http://10.77.80.2/missing.html
c http://10.77.80.2/docs
c -d 'name=kestrova&mode=live' http://10.77.80.2/form
sleep 1
ip netns pids "$srv" | xargs -r kill -INT 2>/dev/null || true
wait || true
# Only the segments that carry data.
tshark -r "$scratch/all.pcap" -Y 'tcp.len > 0' -w "$scratch/data.pcap" 2>/dev/null
tshark -r "$scratch/data.pcap" -F pcap -w http.pcap 2>/dev/null
python3 ../make_crafted.py http http-crafted.pcap

fields=(frame.number _ws.col.Info http.request.method http.request.uri http.request.version
        http.response.version http.response.code http.response.phrase http.host http.user_agent
        http.content_type http.content_length_header http.location http.server)
args=()
for f in "${fields[@]}"; do args+=(-e "$f"); done
for name in http http-crafted; do
  tshark -r "$name.pcap" -o tcp.desegment_tcp_streams:FALSE \
    -o tcp.analyze_sequence_numbers:FALSE -o http.desegment_headers:FALSE \
    -o http.desegment_body:FALSE -d tcp.port==5555,http -T fields -E header=y -E separator=/t \
    -E occurrence=a -E aggregator=, "${args[@]}" >"$name.tshark.tsv"
done

#!/usr/bin/env bash
# Capture under load, side by side: Kestrova and "tcpdump -w" each capture the
# same offered traffic (mixed frames of 60 to 1514 bytes) at 500 k, 1 M and
# 1.25 M frames/s on a veth pair between two network namespaces made here.
# Several senders, each pinned to a core of its own, share the rate (one
# sender tops out near 350 k frames/s); the capture runs on other cores.
# For each run: frames sent, frames the capturing interface received, frames
# written to the file, and those lost between interface and file.
#
# usage: sudo bench/capture_vs_tcpdump.sh [path/to/kestrova] [seconds per run]
#   RATES="500000 1000000"  other rates;  CAPTURE_CORES=8-11  the monitor's cores
#   VERBOSE=1  also each capture's own counts;  PERF_OUT=FILE  perf record the monitor
#   SIZESMALL=N  the small buffers' size (default 800);  NO_TCPDUMP=1  Kestrova alone
# Needs root (namespaces), tcpdump, a C++ compiler and at least 12 cores.
# Traffic stays inside the two namespaces; both are removed on the way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/release/main/kestrova}
seconds=${2:-0.8}
rates=(${RATES:-500000 1000000 1250000})
senders=6
send_cores=(0 1 2 3 4 5)
capture_cores=${CAPTURE_CORES:-8-11}

[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 2; }
[ -x "$bin" ] || { echo "no program at $bin (scripts/build.sh builds it)" >&2; exit 2; }
command -v tcpdump >/dev/null || { echo "needs tcpdump" >&2; exit 2; }
[ "$(nproc)" -ge 12 ] || { echo "needs at least 12 cores" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

work=$(mktemp -d /dev/shm/kestrova-bench.XXXXXX)
ns_s=kb_snd_$$ ns_c=kb_cap_$$ if_s=kbs$$ if_c=kbc$$
cpid=
cleanup() {
    [ -n "$cpid" ] && kill "$cpid" 2>/dev/null || true
    ip netns del "$ns_s" 2>/dev/null || true
    ip netns del "$ns_c" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

c++ -O2 -std=c++20 -o "$work/send" "$root/bench/capture_send.cpp"

ip netns add "$ns_s"
ip netns add "$ns_c"
for ns in "$ns_s" "$ns_c"; do
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1
done
ip link add "$if_s" netns "$ns_s" type veth peer name "$if_c" netns "$ns_c"
ip -n "$ns_s" link set "$if_s" up
ip -n "$ns_c" link set "$if_c" up
sleep 0.5

rx() { ip netns exec "$ns_c" cat "/sys/class/net/$if_c/statistics/rx_packets"; }

# Kestrova's configuration: the shipped one with the largest receive pools,
# memory for them, no trace and no log files. Small buffers of 800 bytes (the
# shipped 192) split the mixed frames evenly between the two pools, so that
# both take their share of a burst.
sed -e 's/^COUNTSMALL = .*/COUNTSMALL = 3611/' -e 's/^COUNTLARGE = .*/COUNTLARGE = 3611/' \
    -e "s/^SIZESMALL = .*/SIZESMALL = ${SIZESMALL:-800}/" \
    -e 's/^numberbuffers = .*/numberbuffers = 200/' -e 's/^DebugLevel = .*/DebugLevel = 0/' \
    -e 's/^ErrorFile = .*/ErrorFile =/' -e 's/^DebugFile = .*/DebugFile =/' \
    "$root/etc/KESTROVA.INI" >"$work/KESTROVA.INI"
cp "$root/etc/DP.INI" "$work/"

# Sends count frames at rate from all senders; prints the frames sent.
offer() {
    local rate=$1 count=$2 i pids=() total=0
    for ((i = 0; i < senders; i++)); do
        ip netns exec "$ns_s" timeout 60 taskset -c "${send_cores[$i]}" "$work/send" send "$if_s" \
            $((rate / senders)) $((count / senders)) "$i" >"$work/send.$i" &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p"; done
    for ((i = 0; i < senders; i++)); do total=$((total + $(awk '{ print $2 }' "$work/send.$i"))); done
    echo "$total"
}

run_kestrova() {
    local rate=$1 count=$2 dump=$work/k.dmp
    rm -f "$dump"
    cat >"$work/keys" <<KEYS
until:"Max. runtime":20000
Enter "999999999" Enter Down Enter "999999999" Enter Down Enter "999999" Enter
Down Enter "$dump" Enter Esc
wait:600000
KEYS
    (cd "$work" && exec ip netns exec "$ns_c" timeout 120 taskset -c "$capture_cores" \
        "$bin" -f KESTROVA.INI --pw-headless --pw-keys keys --pw-snap snaps -i "$if_c" >"$work/k.out" 2>&1) &
    cpid=$!
    for _ in $(seq 100); do [ -e "$dump" ] && break; sleep 0.1; done
    [ -e "$dump" ] || { echo "Kestrova did not start"; cat "$work/k.out"; exit 1; }
    sleep 1
    local rx0 rx1 sent ppid=
    if [ -n "${PERF_OUT:-}" ]; then
        perf record -g -o "$PERF_OUT" -p "$(pgrep -n -f "^$bin")" >/dev/null 2>&1 &
        ppid=$!
        sleep 0.5
    fi
    rx0=$(rx)
    sent=$(offer "$rate" "$count")
    sleep 1.5
    rx1=$(rx)
    [ -n "$ppid" ] && kill -INT "$ppid" && wait "$ppid" || true
    pkill -TERM -P "$cpid" 2>/dev/null || true
    kill -TERM "$cpid" 2>/dev/null || true
    wait "$cpid" || true
    cpid=
    report Kestrova "$rate" "$sent" $((rx1 - rx0)) "$("$work/send" count-dmp "$dump")"
    [ -n "${VERBOSE:-}" ] && tail -26 "$work/snaps" | grep -o "Received packets: [0-9]*\|Missed packets: [0-9]*" | tr '\n' ' ' && echo
    rm -f "$work/snaps"
    rm -f "$dump"
}

run_tcpdump() {
    local rate=$1 count=$2 file=$work/t.pcap
    rm -f "$file"
    ip netns exec "$ns_c" timeout 120 taskset -c "${capture_cores%%[-,]*}" \
        tcpdump -i "$if_c" -w "$file" -s 0 -n >"$work/t.out" 2>&1 &
    cpid=$!
    for _ in $(seq 100); do grep -q "listening on" "$work/t.out" && break; sleep 0.1; done
    sleep 0.5
    local rx0 rx1 sent
    rx0=$(rx)
    sent=$(offer "$rate" "$count")
    sleep 1.5
    rx1=$(rx)
    pkill -INT -P "$cpid" 2>/dev/null || true
    kill -INT "$cpid" 2>/dev/null || true
    wait "$cpid" || true
    cpid=
    report "tcpdump -w" "$rate" "$sent" $((rx1 - rx0)) "$("$work/send" count-pcap "$file")"
    [ -n "${VERBOSE:-}" ] && grep "packets" "$work/t.out" | tr '\n' ' ' && echo
    rm -f "$file"
}

report() {
    local tool=$1 rate=$2 sent=$3 received=$4 written=$5
    awk -v t="$tool" -v r="$rate" -v s="$sent" -v rx="$received" -v w="$written" 'BEGIN {
        lost = rx - w
        printf "%-10s %9d %9d %9d %9d %9d %7.2f %%\n", t, r, s, rx, w, lost, rx ? 100 * lost / rx : 0
    }'
}

printf "%-10s %9s %9s %9s %9s %9s %9s\n" capture rate/s sent received written lost lost
for rate in "${rates[@]}"; do
    count=$(awk -v r="$rate" -v s="$seconds" 'BEGIN { printf "%d", r * s }')
    run_kestrova "$rate" "$count"
    [ -n "${NO_TCPDUMP:-}" ] || run_tcpdump "$rate" "$count"
done

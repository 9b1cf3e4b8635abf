#!/usr/bin/env bash
# Capture under load, side by side: Kestrova with its shipped configuration
# and "tcpdump -w" with its defaults each capture the same offered traffic
# (mixed frames of 60 to 1514 bytes, every one numbered by its sender) on a
# veth pair between two network namespaces made here, in bursts of a few
# seconds at 500 k, 1 M, 1.25 M and 1.5 M frames/s. Several senders, each
# pinned to a core of its own, share the rate; both captures run on the same
# other cores. The series are repeated, the two captures taking turns, and
# the load average is printed before each series.
# For each run: frames sent, distinct sent frames found in the files (so the
# loss comes from the senders' sequence numbers), the loss, and the capture
# process's CPU time a frame written (user and system, all its threads).
# At the end, min / median / max of the loss and the median CPU a frame.
#
# usage: sudo bench/capture_vs_tcpdump.sh [path/to/kestrova]
#   SECONDS_PER_RUN=3  REPEATS=3  RATES="500000 1000000 1250000 1500000"
#   SEND_CORES="9 10 11 12"  CAPTURE_CORES=13-14   (cores kept for benchmarks)
#   CONFIG=FILE  another configuration than etc/KESTROVA.INI
#   ONLY=kestrova|tcpdump  one of the two;  VERBOSE=1  each capture's own counts
#   PERF_OUT=FILE  perf record each capture during its bursts, into FILE.kestrova
#                  and FILE.tcpdump
# Needs root (namespaces), tcpdump, a C++ compiler and free memory under
# /dev/shm for the files of one burst (about 1 GB a second at 1.25 M frames/s).
# Traffic stays inside the two namespaces; both are removed on the way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/release/main/kestrova}
seconds=${SECONDS_PER_RUN:-3}
repeats=${REPEATS:-3}
rates=(${RATES:-500000 1000000 1250000 1500000})
send_cores=(${SEND_CORES:-9 10 11 12})
senders=${#send_cores[@]}
capture_cores=${CAPTURE_CORES:-13-14}
config=${CONFIG:-$root/etc/KESTROVA.INI}

[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 2; }
[ -x "$bin" ] || { echo "no program at $bin (scripts/build.sh builds it)" >&2; exit 2; }
command -v tcpdump >/dev/null || { echo "needs tcpdump" >&2; exit 2; }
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

cp "$config" "$work/KESTROVA.INI"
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

# The capture interface's counter $1 (rx_packets, rx_dropped).
ifstat() { ip netns exec "$ns_c" cat "/sys/class/net/$if_c/statistics/$1"; }

# CPU seconds (user + system, all threads) of process $1 so far.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }

# capture TOOL RATE COUNT: one burst captured by TOOL (kestrova or tcpdump).
capture() {
    local tool=$1 rate=$2 count=$3 pid= sent cpu0 cpu1 seen
    rm -f "$work"/out* "$work/pid" "$work/snaps"
    if [ "$tool" = kestrova ]; then
        # The frame and time limits out of the way; files of 1000 MB in a series.
        cat >"$work/keys" <<KEYS
until:"Max. runtime":20000
Down Enter "999999999" Enter Down Enter "999999" Enter Esc
wait:600000
KEYS
        (cd "$work" && exec ip netns exec "$ns_c" timeout 300 sh -c 'echo $$ >pid; exec "$@"' - \
            taskset -c "$capture_cores" "$bin" -f KESTROVA.INI --pw-headless --pw-keys keys \
            --pw-snap snaps -i "$if_c" -w "$work/out.dmp" -C 1000 >"$work/k.out" 2>&1) &
        cpid=$!
        for _ in $(seq 200); do [ -e "$work/out-00001.dmp" ] && break; sleep 0.1; done
        [ -e "$work/out-00001.dmp" ] || { echo "Kestrova did not start"; cat "$work/k.out"; exit 1; }
    else
        (cd "$work" && exec ip netns exec "$ns_c" timeout 300 sh -c 'echo $$ >pid; exec "$@"' - \
            taskset -c "$capture_cores" tcpdump -i "$if_c" -w "$work/out.pcap" >"$work/t.out" 2>&1) &
        cpid=$!
        for _ in $(seq 200); do grep -q "listening on" "$work/t.out" 2>/dev/null && break; sleep 0.1; done
    fi
    pid=$(cat "$work/pid")
    sleep 1
    local perf=
    if [ -n "${PERF_OUT:-}" ]; then
        perf record -g -o "$PERF_OUT.$tool" -p "$pid" >/dev/null 2>&1 &
        perf=$!
        sleep 0.5
    fi
    local rx0 drop0
    rx0=$(ifstat rx_packets) drop0=$(ifstat rx_dropped)
    cpu0=$(cpu "$pid")
    sent=$(offer "$rate" "$count")
    [ -n "$perf" ] && kill -INT "$perf" && wait "$perf" || true
    # Until the capture has written what it holds: its CPU time stands still.
    cpu1=$(cpu "$pid")
    for _ in $(seq 50); do
        sleep 0.2
        local c
        c=$(cpu "$pid")
        [ "$c" = "$cpu1" ] && break
        cpu1=$c
    done
    if [ "$tool" = kestrova ]; then kill -TERM "$pid"; else kill -INT "$pid"; fi
    wait "$cpid" || true
    cpid=
    seen=$("$work/send" seen "$work"/out* | awk '{ print $2 }')
    awk -v t="$tool" -v r="$rate" -v s="$sent" -v w="$seen" -v c0="$cpu0" -v c1="$cpu1" 'BEGIN {
        printf "%-9s %8d %9d %9d %9d %8.3f %%  %6.3f\n", t, r, s, w, s - w, s ? 100 * (s - w) / s : 0,
            w ? 1e6 * (c1 - c0) / w : 0
    }' | tee -a "$work/results"
    if [ -n "${VERBOSE:-}" ]; then
        echo -n "interface: $(($(ifstat rx_packets) - rx0)) received, $(($(ifstat rx_dropped) - drop0)) dropped; "
        echo -n "senders: $(cat "$work"/send.* | awk '{ if ($4 > t) t = $4 } END { print t }') s; "
        if [ "$tool" = kestrova ]; then
            grep -o "Received packets: [0-9]*\|Missed packets: [0-9]*" "$work/snaps" | tail -2 | tr '\n' ' '
        else
            grep "packets" "$work/t.out" | tr '\n' ' '
        fi
        echo
    fi
    rm -f "$work"/out*
}

tools=(kestrova tcpdump)
[ -n "${ONLY:-}" ] && tools=("$ONLY")
echo "capture: $bin with $(basename "$config"), and $(tcpdump --version 2>&1 | head -1) -w"
echo "senders on cores ${send_cores[*]}, captures on cores $capture_cores, $seconds s a burst"
printf "%-9s %8s %9s %9s %9s %10s  %6s\n" capture rate/s sent captured lost lost "µs CPU/frame"
for ((rep = 1; rep <= repeats; rep++)); do
    echo "# series $rep, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    for rate in "${rates[@]}"; do
        count=$(awk -v r="$rate" -v s="$seconds" 'BEGIN { printf "%d", r * s }')
        # The two captures take turns at going first.
        turn=$((${turn:-0} + 1))
        if ((turn % 2)); then order=("${tools[@]}"); else order=($(printf '%s\n' "${tools[@]}" | tac)); fi
        for tool in "${order[@]}"; do capture "$tool" "$rate" "$count"; done
    done
done

echo
echo "loss min / median / max and median µs CPU a frame written, over $repeats series:"
python3 - "$work/results" <<'PY'
import statistics, sys
by = {}
for line in open(sys.argv[1]):
    f = line.split()
    by.setdefault((int(f[1]), f[0]), []).append((float(f[5]), float(f[7])))
for (rate, tool), v in sorted(by.items()):
    loss = sorted(x[0] for x in v)
    print(f"{tool:<9} {rate:>8}  {loss[0]:6.3f} / {statistics.median(loss):6.3f} / {loss[-1]:6.3f} %"
          f"   {statistics.median(x[1] for x in v):6.3f} µs")
PY

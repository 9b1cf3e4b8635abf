#!/usr/bin/env bash
# Live capture under load, side by side: Kestrova with its shipped
# configuration (only -i and -w given, as a user would), "tcpdump -w",
# "netsniff-ng -S 16MiB" (the ring Kestrova's live driver takes by default)
# and dumpcap, each with its defaults otherwise, capture the same offered
# traffic on a veth pair between two network namespaces made here. Five
# senders, each pinned to a core of its own, share the rate and number every
# frame (mixed lengths of 60 to 1514 bytes); every capture runs pinned to the
# same two other cores. A burst of a few seconds per rate (0.5, 1, 1.25 and
# 1.5 M frames/s); each series runs every capture once per rate, one after
# the other, the first one taking turns; the load average is printed before
# each series, since other work on the machine moves the figures.
#
# For each run:
#   asked      the rate asked of the senders
#   offered    the rate the capture side's veth received: its rx_packets over
#              the senders' time (the senders cannot always reach the rate)
#   sent       the frames the senders sent; captured: the distinct sent frames
#              the capture's files hold (by sender and sequence number), so
#              the loss is counted from what was sent, not from the capture's
#              own statistics
#   µs CPU     user + system time of the capture's process tree (all threads)
#              during the burst and until it has written what it holds, over
#              the frames offered
#   cs/Mf      voluntary + involuntary context switches of all its threads
#              over the same time, per million frames offered
# At the end, the median per capture and rate over the series.
#
# usage: sudo bench/capture_vs_tcpdump.sh [--quick] [--ipfix] [path/to/kestrova]
#   --quick   one rate (1 M frames/s) and one series
#   --ipfix   Kestrova runs a second time in each series as "kestrova+ipfix",
#             exporting its flows with --ipfix 127.0.0.1:PORT to a collector in
#             the capture namespace (nfcapd, else socat or nc as a sink); the
#             frames are then IPv4/UDP (flows for Traffic) for every capture,
#             and the CPU the export adds a frame is printed per rate
# Settings (environment):
#   SECONDS_PER_RUN=3  REPEATS=3  RATES="500000 1000000 1250000 1500000"
#   SEND_CORES="8 9 10 11 12"  CAPTURE_CORES=13-14   (cores kept for benchmarks)
#   CAPTURES="kestrova tcpdump netsniff-ng dumpcap"   the ones to run
#   FRAMES=raw|ip  raw frames of EtherType 0x88B5 (the default) or IPv4/UDP
#   CONFIG=FILE    another configuration than etc/KESTROVA.INI
#   IPFIX_PORT=4739  VERBOSE=1 (each capture's own counts)
#   PERF_OUT=FILE  perf record each capture's bursts into FILE.CAPTURE
# Needs root (namespaces), a C++ compiler, tcpdump, netsniff-ng, dumpcap
# (wireshark-common; a missing peer is skipped with a note), and free memory
# under /dev/shm for the files of one burst (about 3.5 GB at 1.5 M frames/s
# for 3 s). Traffic stays inside the two namespaces; they and every file made
# here are removed on the way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_lib.sh"
ipfix=''
BENCH_OPTIONS=--ipfix bench_args "$@"
seconds=${SECONDS_PER_RUN:-3}
repeats=${REPEATS:-3}
rates=(${RATES:-500000 1000000 1250000 1500000})
if [ -n "$quick" ]; then repeats=1 rates=(1000000); fi
send_cores=(${SEND_CORES:-8 9 10 11 12})
senders=${#send_cores[@]}
capture_cores=${CAPTURE_CORES:-13-14}
config=${CONFIG:-$root/etc/KESTROVA.INI}
frames=${FRAMES:-$([ -n "$ipfix" ] && echo ip || echo raw)}
ipfix_port=${IPFIX_PORT:-4739}

[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 2; }
[ -x "$bin" ] || { echo "no program at $bin (scripts/build.sh builds it)" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
if [ -n "$ipfix" ] && [ "$frames" != ip ]; then
    echo "note: with FRAMES=raw there are no flows: the export has nothing to do" >&2
fi

captures=()
for t in ${CAPTURES:-kestrova tcpdump netsniff-ng dumpcap}; do
    if [ "$t" != kestrova ] && ! command -v "$t" >/dev/null; then
        echo "note: $t not found, its column is skipped" >&2
        continue
    fi
    captures+=("$t")
done
[ ${#captures[@]} -gt 0 ] || { echo "no capture to run" >&2; exit 2; }

work=$(mktemp -d /dev/shm/kestrova-bench.XXXXXX)
ns_s=kb_snd_$$ ns_c=kb_cap_$$ if_s=kbs$$ if_c=kbc$$
cpid='' sink=''
cleanup() {
    [ -n "$cpid" ] && kill "$cpid" 2>/dev/null || true
    [ -n "$sink" ] && kill "$sink" 2>/dev/null || true
    wait 2>/dev/null || true
    ip netns del "$ns_s" 2>/dev/null || true
    ip netns del "$ns_c" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bench_sender "$work"

bench_two_namespaces "$ns_s" "$ns_c" "$if_s" "$if_c"
ip -n "$ns_c" link set lo up
sleep 0.5

cp "$config" "$work/KESTROVA.INI"
cp "$root/etc/DP.INI" "$work/"
# No one looks at the screen: the kit's key script leaves the Capture menu,
# which starts the capture as a user's Esc does, and keeps the program running.
echo 'until:"Max. runtime":20000 Esc wait:600000' >"$work/keys"

# The collector of the IPFIX runs, in the capture namespace, on one of the
# senders' cores (it has nothing to do during a burst: flows end later).
if [ -n "$ipfix" ]; then
    mkdir "$work/flows"
    sink_core=${send_cores[$((senders - 1))]}
    if command -v nfcapd >/dev/null; then
        sink_kind="nfcapd"
        ip netns exec "$ns_c" taskset -c "$sink_core" nfcapd -b 127.0.0.1 -p "$ipfix_port" \
            -w "$work/flows" >"$work/sink.out" 2>&1 &
    elif command -v socat >/dev/null; then
        sink_kind="socat (a sink)"
        ip netns exec "$ns_c" taskset -c "$sink_core" socat -u \
            "UDP4-RECV:$ipfix_port,bind=127.0.0.1" /dev/null >"$work/sink.out" 2>&1 &
    elif command -v nc >/dev/null; then
        sink_kind="nc (a sink)"
        ip netns exec "$ns_c" taskset -c "$sink_core" nc -ul 127.0.0.1 "$ipfix_port" \
            >/dev/null 2>"$work/sink.out" &
    else
        echo "--ipfix needs nfcapd, socat or nc as the collector" >&2
        exit 2
    fi
    sink=$!
fi

# Sends count frames at rate from all senders; their "sent N in S seconds"
# lines are in send.*.
offer() {
    local rate=$1 count=$2 i pids=()
    for ((i = 0; i < senders; i++)); do
        ip netns exec "$ns_s" timeout 60 taskset -c "${send_cores[$i]}" "$work/send" send "$if_s" \
            $((rate / senders)) $((count / senders)) "$i" "$frames" >"$work/send.$i" &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p"; done
}

# The capture interface's counter $1 (rx_packets, rx_dropped).
ifstat() { ip netns exec "$ns_c" cat "/sys/class/net/$if_c/statistics/$1"; }

# The processes of the tree at $1: itself and its descendants.
tree() {
    local p=$1 c
    echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}

# "CPU-SECONDS SWITCHES" of the tree at $1 so far: user + system time of
# every process (its ended threads included), and the voluntary and
# involuntary context switches of every thread.
usage() {
    local hz p ticks=0 cs=0 t v
    hz=$(getconf CLK_TCK)
    for p in $(tree "$1"); do
        t=$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null) || continue
        v=$(cat /proc/"$p"/task/*/status 2>/dev/null |
            awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }')
        ticks=$((ticks + t)) cs=$((cs + v))
    done
    awk -v t="$ticks" -v hz="$hz" -v cs="$cs" 'BEGIN { printf "%.3f %d\n", t / hz, cs }'
}

# The command line of capture $1 writing into $work/out.*.
command_of() {
    case $1 in
    kestrova) echo "$bin -f KESTROVA.INI --pw-headless --pw-keys keys -i $if_c -w $work/out.dmp" ;;
    kestrova+ipfix)
        echo "$bin -f KESTROVA.INI --pw-headless --pw-keys keys -i $if_c -w $work/out.dmp" \
            "--ipfix 127.0.0.1:$ipfix_port" ;;
    tcpdump) echo "tcpdump -i $if_c -w $work/out.pcap" ;;
    # -A and -Q: leave the host's socket memory settings and interrupt
    # affinities alone (it would change them for the whole machine).
    netsniff-ng) echo "netsniff-ng --in $if_c --out $work/out.pcap -S 16MiB --silent -A -Q" ;;
    dumpcap) echo "dumpcap -q -i $if_c -w $work/out.pcapng" ;;
    esac
}

# capture TOOL RATE COUNT: one burst captured by TOOL.
capture() {
    local tool=$1 rate=$2 count=$3 pid='' u0 u1 rx0 drop0 rx drop
    rm -f "$work"/out* "$work/pid" "$work"/send.*
    # shellcheck disable=SC2046
    (cd "$work" && exec ip netns exec "$ns_c" timeout 300 sh -c 'echo $$ >pid; exec "$@"' - \
        taskset -c "$capture_cores" $(command_of "$tool") >"$work/c.out" 2>&1) &
    cpid=$!
    for _ in $(seq 100); do [ -s "$work/pid" ] && compgen -G "$work/out*" >/dev/null && break; sleep 0.1; done
    compgen -G "$work/out*" >/dev/null || { echo "$tool did not start:"; cat "$work/c.out"; exit 1; }
    pid=$(cat "$work/pid")
    sleep 1
    local perf=
    if [ -n "${PERF_OUT:-}" ]; then
        perf record -g -o "$PERF_OUT.$tool" -p "$pid" >/dev/null 2>&1 &
        perf=$!
        sleep 0.5
    fi
    rx0=$(ifstat rx_packets) drop0=$(ifstat rx_dropped)
    u0=$(usage "$pid")
    offer "$rate" "$count"
    rx=$(($(ifstat rx_packets) - rx0)) drop=$(($(ifstat rx_dropped) - drop0))
    [ -n "$perf" ] && kill -INT "$perf" && wait "$perf" || true
    # Until the capture has written what it holds: past libpcap's block
    # timeout (1 s by default; a part-filled block of the ring is handed over
    # only then), and until its CPU time stands still.
    sleep 1.5
    u1=$(usage "$pid")
    for _ in $(seq 50); do
        sleep 0.2
        local u
        u=$(usage "$pid")
        [ "${u% *}" = "${u1% *}" ] && break
        u1=$u
    done
    if [ "${tool%+*}" = kestrova ]; then kill -TERM "$pid"; else kill -INT "$pid"; fi
    wait "$cpid" || true
    cpid=
    local sent secs seen
    sent=$(cat "$work"/send.* | awk '{ s += $2 } END { print s + 0 }')
    secs=$(cat "$work"/send.* | awk '{ if ($4 > t) t = $4 } END { print t + 0 }')
    seen=$("$work/send" seen "$work"/out* | awk '{ print $2 }')
    awk -v t="$tool" -v r="$rate" -v rx="$rx" -v secs="$secs" -v s="$sent" -v w="$seen" \
        -v u0="$u0" -v u1="$u1" 'BEGIN {
        split(u0, a, " "); split(u1, b, " ")
        off = secs > 0 ? rx / secs : 0
        printf "%-14s %9d %9.0f %9d %9d %8.3f %% %8.3f %8.0f\n", t, r, off, s, w,
            s ? 100 * (s - w) / s : 0, rx ? 1e6 * (b[1] - a[1]) / rx : 0,
            rx ? 1e6 * (b[2] - a[2]) / rx : 0
    }' | tee -a "$work/results"
    if [ -n "${VERBOSE:-}" ]; then
        echo "  veth: $rx received, $drop dropped; senders: $secs s; $tool says:" \
            "$(grep -i "packets\|dropped\|received\|missed" "$work/c.out" | tr -s ' \n' ' ' | cut -c1-200)"
    fi
    rm -f "$work"/out*
}

echo "capture: $(basename "$bin") with $(basename "$config") as shipped; $(tcpdump --version 2>&1 | head -1)"
echo "captures: ${captures[*]}${ipfix:+ kestrova+ipfix}; $frames frames"
[ -n "$ipfix" ] && echo "IPFIX collector: $sink_kind on 127.0.0.1:$ipfix_port in the capture namespace"
echo "$senders senders on cores ${send_cores[*]}, captures on cores $capture_cores, $seconds s a burst"
printf "%-14s %9s %9s %9s %9s %10s %8s %8s\n" capture asked/s offered/s sent captured lost "µs CPU" "cs/Mf"
turn=0
for ((rep = 1; rep <= repeats; rep++)); do
    echo "# series $rep, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    for rate in "${rates[@]}"; do
        count=$(awk -v r="$rate" -v s="$seconds" 'BEGIN { printf "%d", r * s }')
        # The captures take turns at going first. The two runs of Kestrova,
        # with and without the export, follow each other (in turns too), so
        # that the load of the machine moves their difference the least.
        n=${#captures[@]} order=()
        for ((i = 0; i < n; i++)); do
            t=${captures[$(((i + turn) % n))]}
            if [ "$t" != kestrova ] || [ -z "$ipfix" ]; then
                order+=("$t")
            elif ((turn % 2)); then
                order+=(kestrova+ipfix kestrova)
            else
                order+=(kestrova kestrova+ipfix)
            fi
        done
        turn=$((turn + 1))
        for tool in "${order[@]}"; do capture "$tool" "$rate" "$count"; done
    done
done

echo
echo "medians over $repeats series (offered/s, lost, µs CPU a frame offered, context switches a million):"
python3 - "$work/results" <<'PY'
import statistics, sys
by = {}
for line in open(sys.argv[1]):
    f = line.split()
    by.setdefault((int(f[1]), f[0]), []).append((float(f[2]), float(f[5]), float(f[7]), float(f[8])))
med = lambda v, i: statistics.median(x[i] for x in v)
for (rate, tool), v in sorted(by.items()):
    loss = sorted(x[1] for x in v)
    print(f"{tool:<14} {rate:>8}  {med(v, 0):9.0f}  {med(v, 1):6.3f} % ({loss[0]:.3f}-{loss[-1]:.3f})"
          f"  {med(v, 2):6.3f} µs  {med(v, 3):7.0f} cs/Mf")
# The export's cost: Kestrova with and without it, the runs of a series paired.
for rate in sorted({r for r, _ in by}):
    a, b = by.get((rate, "kestrova")), by.get((rate, "kestrova+ipfix"))
    if a and b:
        d = [1000 * (y[2] - x[2]) for x, y in zip(a, b)]
        print(f"IPFIX export at {rate}/s: {statistics.median(d):+.0f} ns a frame"
              f" (series: {' '.join(f'{x:+.0f}' for x in d)})")
PY
if [ -n "$ipfix" ] && [ "$sink_kind" = nfcapd ]; then
    kill -TERM "$sink" && wait "$sink" 2>/dev/null || true
    sink=
    if command -v nfdump >/dev/null; then
        echo "the collector holds: $(nfdump -R "$work/flows" -I 2>/dev/null | grep -E '^(Flows|Packets|Bytes):' | tr -s ' \n' ' ')"
    fi
fi

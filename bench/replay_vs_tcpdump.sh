#!/usr/bin/env bash
# Replay speed, side by side: Kestrova with its shipped configuration replays
# a capture file as fast as it can (-r FILE,rate=max) into a dump file, and
# "tcpdump -r FILE -w OUT" copies the same file; both on the same cores, files
# in /dev/shm, both inside a network namespace made here (the shipped
# configuration names live:default; -r replaces it, and no run could reach
# the machine's interfaces if it did not).
# Start-up and end are taken off both programs alike: each series runs each
# program on a file of one frame too, and its time is subtracted from that
# program's time for the whole file. The dump file must hold every frame (a
# replay at rate=max misses none). Repeated, the two taking turns first.
#   usage: sudo bench/replay_vs_tcpdump.sh [--quick] [path/to/kestrova]
#   FRAMES=1000000  REPEATS=3  CORES=13-14;  --quick: one series
# Needs root (the namespace), tcpdump, a C++ compiler, and netns_frames of
# the build (tests/netns) to write the file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_lib.sh"
bench_args "$@"
frames_tool=${NETNS_FRAMES:-$root/build/release/tests/netns/netns_frames}
count=${FRAMES:-1000000}
repeats=${REPEATS:-3}
[ -n "$quick" ] && repeats=1
cores=${CORES:-13-14}
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespace)" >&2; exit 2; }
command -v tcpdump >/dev/null || { echo "needs tcpdump" >&2; exit 2; }
[ -x "$bin" ] && [ -x "$frames_tool" ] || { echo "build kestrova and netns_frames first" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
work=$(mktemp -d /dev/shm/kestrova-replay.XXXXXX)
ns=kb_rep_$$
cleanup() {
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
ip netns add "$ns"
ip -n "$ns" link set lo up
bench_sender "$work"
"$frames_tool" many "$work/in.pcap" "$count" mixed >/dev/null
"$frames_tool" many "$work/one.pcap" 1 mixed >/dev/null
cp "$root/etc/KESTROVA.INI" "$root/etc/DP.INI" "$work/"
# Leave the Capture menu (which starts the capture), end when the replay has.
echo 'until:"Max. runtime":20000 Esc until:"replay finished":600000' >"$work/keys"

now() { date +%s.%N; }
# in NS COMMAND...: runs it in the namespace on the cores.
in_ns() { ip netns exec "$ns" taskset -c "$cores" "$@"; }
# copy_TOOL FILE: the wall seconds of one copy of FILE and the frames written.
copy_kestrova() {
    rm -f "$work"/out*.dmp
    local t0 t1
    t0=$(now)
    (cd "$work" && in_ns "$bin" -f KESTROVA.INI --pw-headless --pw-keys keys \
        -r "$1,rate=max" -w "$work/out.dmp" >/dev/null 2>&1)
    t1=$(now)
    echo "$t0 $t1 $("$work/send" count-dmp "$work/out.dmp")"
}
copy_tcpdump() {
    rm -f "$work/out.pcap"
    local t0 t1
    t0=$(now)
    in_ns tcpdump -r "$1" -w "$work/out.pcap" 2>/dev/null
    t1=$(now)
    echo "$t0 $t1 $("$work/send" count-pcap "$work/out.pcap")"
}

echo "replay of $count mixed frames (60..1514 bytes), cores $cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-9s %8s %8s %8s %12s %10s\n" copy seconds start-up net frames/s written
for ((rep = 1; rep <= repeats; rep++)); do
    order=(kestrova tcpdump)
    [ $((rep % 2)) -eq 0 ] && order=(tcpdump kestrova)
    for tool in "${order[@]}"; do
        read -r b0 b1 _ < <("copy_$tool" "$work/one.pcap")
        read -r t0 t1 w < <("copy_$tool" "$work/in.pcap")
        awk -v t="$tool" -v b0="$b0" -v b1="$b1" -v t0="$t0" -v t1="$t1" -v c="$count" -v w="$w" \
            'BEGIN {
                b = b1 - b0; s = t1 - t0; n = s - b
                printf "%-9s %8.3f %8.3f %8.3f %12.0f %10d%s\n", t, s, b, n, (n > 0 ? c / n : 0), w,
                    (w == c ? "" : "  (frames missing)")
            }' | tee -a "$work/results"
    done
done
echo "median frames/s, start-up taken off:"
for t in kestrova tcpdump; do
    awk -v t="$t" '$1 == t { print $5 }' "$work/results" | sort -n | awk -v t="$t" \
        '{ v[NR] = $1 } END { printf "  %-9s %.0f\n", t, v[int((NR + 1) / 2)] }'
done

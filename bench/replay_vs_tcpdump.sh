#!/usr/bin/env bash
# Replay speed, side by side: Kestrova replays a capture file as fast as it
# can (-r FILE,rate=max) into a series of dump files, and "tcpdump -r FILE -w
# OUT" copies the same file; both on the same cores, files in /dev/shm. The
# frames per second come from the run's wall time less that of a run with a
# file of one frame (the program's start and end); the dump files must hold
# every frame (a replay at rate=max misses none). Repeated, taking turns.
#   usage: bench/replay_vs_tcpdump.sh [path/to/kestrova]
#   FRAMES=1000000  REPEATS=3  CORES=13-14
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/release/main/kestrova}
frames_tool=${NETNS_FRAMES:-$root/build/release/tests/netns/netns_frames}
count=${FRAMES:-1000000}
repeats=${REPEATS:-3}
cores=${CORES:-13-14}
command -v tcpdump >/dev/null || { echo "needs tcpdump" >&2; exit 2; }
[ -x "$bin" ] && [ -x "$frames_tool" ] || { echo "build kestrova and netns_frames first" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
work=$(mktemp -d /dev/shm/kestrova-replay.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
c++ -O2 -std=c++20 -o "$work/send" "$root/bench/capture_send.cpp"
"$frames_tool" many "$work/in.pcap" "$count" mixed >/dev/null
"$frames_tool" many "$work/one.pcap" 1 mixed >/dev/null
cp "$root/etc/KESTROVA.INI" "$root/etc/DP.INI" "$work/"
cat >"$work/keys" <<'KEYS'
until:"Max. runtime":20000 Down Enter "999999999" Enter Down Enter "999999" Enter Esc
until:"replay finished":600000
KEYS

now() { date +%s.%N; }
# Wall seconds of one Kestrova replay of $1; the frames written in $2.
kestrova() {
    rm -f "$work"/out*.dmp
    local t0 t1
    t0=$(now)
    (cd "$work" && taskset -c "$cores" "$bin" -f KESTROVA.INI --pw-headless --pw-keys keys \
        -r "$1,rate=max" -w "$work/out.dmp" -C 1000 >/dev/null 2>&1)
    t1=$(now)
    local n=0 f
    for f in "$work"/out-*.dmp; do n=$((n + $("$work/send" count-dmp "$f"))); done
    echo "$t0 $t1 $n" >"$2"
}
tcpdumps() {
    rm -f "$work/out.pcap"
    local t0 t1
    t0=$(now)
    taskset -c "$cores" tcpdump -r "$1" -w "$work/out.pcap" 2>/dev/null
    t1=$(now)
    echo "$t0 $t1 $("$work/send" count-pcap "$work/out.pcap")" >"$2"
}
seconds() { awk '{ printf "%.4f", $2 - $1 }' "$1"; }

echo "replay of $count mixed frames (60..1514 bytes), cores $cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
kestrova "$work/one.pcap" "$work/r"
base=$(seconds "$work/r")
printf "%-9s %8s %12s %10s\n" copy seconds frames/s written
for ((rep = 1; rep <= repeats; rep++)); do
    for tool in kestrova tcpdumps; do
        [ $((rep % 2)) -eq 0 ] && tool=$([ "$tool" = kestrova ] && echo tcpdumps || echo kestrova)
        "$tool" "$work/in.pcap" "$work/r"
        s=$(seconds "$work/r")
        [ "$tool" = kestrova ] && s=$(awk -v s="$s" -v b="$base" 'BEGIN { printf "%.4f", s - b }')
        awk -v t="${tool%s}" -v s="$s" -v c="$count" -v w="$(awk '{ print $3 }' "$work/r")" \
            'BEGIN { printf "%-9s %8.3f %12.0f %10d\n", t, s, c / s, w }' | tee -a "$work/results"
    done
done
echo "median frames/s:"
for t in kestrova tcpdump; do
    awk -v t="$t" '$1 == t { print $3 }' "$work/results" | sort -n | awk -v t="$t" \
        '{ v[NR] = $1 } END { printf "  %-9s %.0f\n", t, v[int((NR + 1) / 2)] }'
done

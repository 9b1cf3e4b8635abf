#!/usr/bin/env bash
# Resident size at idle: Kestrova with its shipped configuration unchanged
# (no option; its live:default is one end of an idle veth pair, the interface
# of the default route of a namespace made here), headless with the Capture
# menu left as a user leaves it, and tcpdump -w on the same interface; VmRSS
# of each after it has settled, and its % of one core over a few seconds.
#   usage: sudo bench/idle_rss.sh [--quick] [path/to/kestrova]
#   REPEATS=3 (--quick: one)  CORES=13-14
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_lib.sh"
bench_args "$@"
repeats=${REPEATS:-3}
[ -n "$quick" ] && repeats=1
cores=${CORES:-13-14}
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 2; }
command -v tcpdump >/dev/null || { echo "needs tcpdump" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
work=$(mktemp -d /tmp/kestrova-rss.XXXXXX)
ns=kr_$$ if_a=kra$$ if_b=krb$$
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
bench_idle_namespace "$ns" "$if_b" "$if_a"
cp "$root/etc/KESTROVA.INI" "$root/etc/DP.INI" "$work/"
echo 'until:"Max. runtime":20000 Esc wait:600000' >"$work/keys"

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
# run NAME COMMAND...: starts it in the namespace, waits, prints its VmRSS
# and its CPU over the last 3 seconds.
run() {
    local name=$1
    shift
    (cd "$work" && exec ip netns exec "$ns" sh -c 'echo $$ >pid; exec "$@"' - taskset -c "$cores" "$@" \
        >"$work/out" 2>&1) &
    sleep 2
    pid=$(cat "$work/pid")
    local t0 t1
    t0=$(ticks "$pid")
    sleep 3
    t1=$(ticks "$pid")
    printf "%-9s %8d KiB %6.2f %% of one core\n" "$name" "$(rss "$pid")" \
        "$(awk -v a="$t0" -v b="$t1" -v hz="$hz" 'BEGIN { print 100 * (b - a) / hz / 3 }')" |
        tee -a "$work/results"
    kill -TERM "$pid" 2>/dev/null || true
    wait 2>/dev/null || true
    pid=
    rm -f "$work"/*.dmp "$work"/*.pcap "$work/pid"
}
echo "idle resident size, shipped configuration (live:default = $if_b) against tcpdump's defaults"
for ((rep = 1; rep <= repeats; rep++)); do
    run kestrova "$bin" --pw-headless --pw-keys keys
    run tcpdump tcpdump -i "$if_b" -w "$work/t.pcap"
done
for t in kestrova tcpdump; do
    awk -v t="$t" '$1 == t { print $2 }' "$work/results" | sort -n | awk -v t="$t" \
        '{ v[NR] = $1 } END { printf "median %-9s %.1f MiB\n", t, v[int((NR + 1) / 2)] / 1024 }'
done

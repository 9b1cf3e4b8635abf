#!/usr/bin/env bash
# Resident size at idle: Kestrova with its shipped configuration capturing
# from an idle veth interface (a namespace made here), and tcpdump -w on the
# same interface; VmRSS of each after it has settled, a few times each.
#   usage: sudo bench/idle_rss.sh [path/to/kestrova]    REPEATS=3  CORES=13-14
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/release/main/kestrova}
repeats=${REPEATS:-3}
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
ip netns add "$ns"
ip -n "$ns" link add "$if_a" type veth peer name "$if_b"
ip -n "$ns" link set "$if_a" up
ip -n "$ns" link set "$if_b" up
cp "$root/etc/KESTROVA.INI" "$root/etc/DP.INI" "$work/"
echo 'until:"Max. runtime":20000 Esc wait:600000' >"$work/keys"

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
# run NAME COMMAND...: starts it in the namespace, waits, prints its VmRSS.
run() {
    local name=$1
    shift
    (cd "$work" && exec ip netns exec "$ns" sh -c 'echo $$ >pid; exec "$@"' - taskset -c "$cores" "$@" \
        >"$work/out" 2>&1) &
    sleep 3
    pid=$(cat "$work/pid")
    printf "%-9s %8d KiB\n" "$name" "$(rss "$pid")" | tee -a "$work/results"
    kill -TERM "$pid" 2>/dev/null || true
    wait 2>/dev/null || true
    pid=
    rm -f "$work"/*.dmp "$work"/*.pcap "$work/pid"
}
echo "idle resident size, shipped configuration against tcpdump's defaults"
for ((rep = 1; rep <= repeats; rep++)); do
    run kestrova "$bin" -f KESTROVA.INI --pw-headless --pw-keys keys -i "$if_b"
    run tcpdump tcpdump -i "$if_b" -w "$work/t.pcap"
done
for t in kestrova tcpdump; do
    awk -v t="$t" '$1 == t { print $2 }' "$work/results" | sort -n | awk -v t="$t" \
        '{ v[NR] = $1 } END { printf "median %-9s %.1f MiB\n", t, v[int((NR + 1) / 2)] / 1024 }'
done

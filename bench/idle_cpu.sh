#!/usr/bin/env bash
# Idle CPU of Kestrova as shipped: the program with etc/KESTROVA.INI and no
# option, on its terminal backend in tmux, inside a network namespace made
# here in which live:default is one end of an idle veth pair (the interface
# of the namespace's default route). The Capture menu is left as a user
# leaves it (the capture runs), then the process's user + system time is
# counted over SECONDS while nothing arrives, and its resident size read.
# Prints % of one core and MiB resident per run, and the medians.
#   usage: sudo bench/idle_cpu.sh [--quick] [path/to/kestrova]
#   SECONDS_PER_RUN=10  REPEATS=3 (--quick: one run)  CORES=13-14
# Needs root (the namespace) and tmux.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_lib.sh"
bench_args "$@"
secs=${SECONDS_PER_RUN:-10}
repeats=${REPEATS:-3}
[ -n "$quick" ] && repeats=1
cores=${CORES:-13-14}
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespace)" >&2; exit 2; }
command -v tmux >/dev/null || { echo "needs tmux" >&2; exit 2; }
[ -x "$bin" ] || { echo "no program at $bin (scripts/build.sh builds it)" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
work=$(mktemp -d /dev/shm/kestrova-idle.XXXXXX)
sock=kestrova_idle_$$ ns=ki_$$ if_a=kia$$ if_b=kib$$
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() {
    tm kill-server >/dev/null 2>&1 || true
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
bench_idle_namespace "$ns" "$if_a" "$if_b"
cp "$root/etc/KESTROVA.INI" "$root/etc/DP.INI" "$work/"

shown() { tm capture-pane -p -t idle | grep -qF -- "$1"; }
hz=$(getconf CLK_TCK)
echo "idle $(basename "$bin"), shipped configuration (live:default = $if_a in a namespace), tmux," \
    "cores $cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for ((rep = 1; rep <= repeats; rep++)); do
    rm -f "$work/pid" "$work"/*.dmp
    tm new-session -d -s idle -x 80 -y 25 "cd '$work' && exec ip netns exec $ns sh -c 'echo \$\$ >pid; \
        exec env LANG=C.UTF-8 LC_ALL=C.UTF-8 taskset -c $cores \"\$0\"' '$bin'"
    for _ in $(seq 200); do shown "Max. runtime" && break; sleep 0.05; done
    shown "Max. runtime" || { echo "Kestrova did not start:"; tm capture-pane -p -t idle; exit 1; }
    pid=$(cat "$work/pid")
    tm send-keys -t idle Escape
    sleep 2
    t0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat") s0=$(date +%s.%N)
    sleep "$secs"
    t1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat") s1=$(date +%s.%N)
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
    shown "$if_a running" || echo "note: the Capture Status does not show live:$if_a running"
    awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$s0" -v e="$s1" -v r="$rss" \
        'BEGIN { printf "run %d: %.2f %% of one core over %.1f s, %.1f MiB resident\n", '"$rep"',
            100 * (b - a) / hz / (e - s), e - s, r / 1024 }' | tee -a "$work/results"
    tm kill-server >/dev/null 2>&1 || true
    for _ in $(seq 50); do [ -e "/proc/$pid" ] || break; sleep 0.1; done
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "median $(awk '{ print $3 }' "$work/results" | median) % of one core," \
    "$(awk '{ print $(NF - 2) }' "$work/results" | median) MiB resident"

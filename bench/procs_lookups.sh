#!/usr/bin/env bash
# CPU of Traffic's socket-owner lookups under 1,000 short-lived TCP
# connections a second: the program captures live on its end of a veth pair
# between two network namespaces made here (as root, with -Z nobody and
# PROCESSES = 1, so that it names root's processes), showing the Processes
# view, while a client there connects to a server in the other namespace,
# sends 16 bytes and closes half a second later, 1,000 times a second for
# SECONDS seconds (so that every connection lives through a refresh of the
# socket tables, and each refresh finds hundreds of new sockets to map). The
# same storm runs twice: with [Traffic] started (counting and the lookups)
# and with Traffic not started, so the difference is Traffic's share; the
# refreshes of the socket tables it made are shown by its Processes rows.
#   bench/procs_lookups.sh [KESTROVA] [SECONDS]
# Prints the figures; exit 77 without root or namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
prog=$(realpath "${1:-build/release/main/kestrova}")
secs=${2:-10}
[ -x "$prog" ] || { echo "no program $prog (build first: scripts/build.sh)" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "SKIPPED: needs root"; exit 77; }
src=$PWD
tmp=$(mktemp -d "${TMPDIR:-/tmp}/procs_lookups.XXXXXX")
ns_a=kpl_a_$$ ns_b=kpl_b_$$
cleanup() {
    for ns in "$ns_a" "$ns_b"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
    done
    sleep 0.2
    ip netns del "$ns_a" 2>/dev/null || true
    ip netns del "$ns_b" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
ip netns add "$ns_a" || { echo "SKIPPED: no network namespaces"; exit 77; }
ip netns add "$ns_b"
ip link add kpla netns "$ns_a" type veth peer name kplb netns "$ns_b"
ip -n "$ns_a" addr add 10.89.0.1/24 dev kpla
ip -n "$ns_b" addr add 10.89.0.2/24 dev kplb
for ns in "$ns_a" "$ns_b"; do ip -n "$ns" link set lo up; done
ip -n "$ns_a" link set kpla up
ip -n "$ns_b" link set kplb up

ip netns exec "$ns_b" timeout $((secs * 2 + 30)) python3 -c '
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("10.89.0.2", 7100)); s.listen(512)
while True:
    c, _ = s.accept(); c.recv(64); c.close()
' &

# run STARTMASK: the program in the clients' namespace for the storm; prints
# its CPU seconds over the storm.
run() {
    local dir=$tmp/run$1
    mkdir -p "$dir"
    chmod 755 "$tmp"
    chmod 777 "$dir"  # nobody writes the dump file there
    cp "$src/etc/KESTROVA.INI" "$src/etc/DP.INI" "$dir"
    sed -i "s/^\[Traffic\]\$/[Traffic]\nSTARTMASK = $1\nPROCESSES = 1/" "$dir/KESTROVA.INI"
    printf '%s\n' 'until:"Max. runtime" Esc' \
        'Esc until:"Quit" End Up Enter until:"Action" Enter Esc Esc Tab "w"' \
        "$(for _ in $(seq $((secs * 2 + 5))); do printf 'wait:1000 snap '; done)" >"$dir/keys"
    (cd "$dir" && exec ip netns exec "$ns_a" sh -c 'echo $$ >pid; exec "$0" "$@"' "$prog" \
        --pw-headless --pw-keys keys --pw-snap snap -f KESTROVA.INI -i kpla -Z nobody >out 2>&1) &
    local runner=$! pid
    sleep 1.5
    pid=$(cat "$dir/pid")
    local t0 t1 hz
    hz=$(getconf CLK_TCK)
    t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    ip netns exec "$ns_a" timeout $((secs + 10)) python3 -c '
import collections, socket, sys, time
n, secs, t, open_ = 0, int(sys.argv[1]), time.time(), collections.deque()
while n < 1000 * secs:
    c = socket.create_connection(("10.89.0.2", 7100)); c.sendall(b"x" * 16)
    open_.append((time.time() + 0.5, c))
    while open_ and open_[0][0] <= time.time(): open_.popleft()[1].close()
    n += 1
    ahead = t + n / 1000.0 - time.time()
    if ahead > 0: time.sleep(ahead)
print("%.2f" % (time.time() - t))
' "$secs" >"$dir/storm"
    t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    awk -v a="$t0" -v b="$t1" -v hz="$hz" 'BEGIN { printf "%.3f\n", (b - a) / hz }' >"$dir/cpu"
    sleep 1.2
    cp "$dir/snap" "$dir/snap.storm"
    kill -INT "$pid" 2>/dev/null || true
    wait "$runner" || true
}
run 0x0002
run 0x0000
with=$(cat "$tmp/run0x0002/cpu") without=$(cat "$tmp/run0x0000/cpu")
s1=$(cat "$tmp/run0x0002/storm") s0=$(cat "$tmp/run0x0000/storm")
echo "program CPU: ${with} s over a storm of ${s1} s with Traffic, ${without} s over ${s0} s without"
awk -v a="$with" -v b="$without" -v s1="$s1" -v s0="$s0" \
    'BEGIN { printf "Traffic with its lookups: %.1f %% of one core (%.1f %% with, %.1f %% without)\n", 100 * (a / s1 - b / s0), 100 * a / s1, 100 * b / s0 }'
echo "the Processes view when the storm ended:"
awk '/^--- snap/ { n = 0 } { if (++n >= 3 && n <= 8) last[n] = $0 } END { for (i = 3; i <= 8; ++i) print last[i] }' \
    "$tmp/run0x0002/snap.storm"

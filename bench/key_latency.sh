#!/usr/bin/env bash
# Key latency through a terminal: Kestrova runs in tmux on its terminal
# backend while a replay keeps frames flowing (rate=N, endless); F2 opens the
# Info window and Enter closes it (Esc would wait for the terminal's escape
# delay), and each time the screen is read back with
# tmux until the change shows. Prints each key's time from sending to seen,
# and the median. The reading itself takes a few milliseconds of the figure.
#   usage: bench/key_latency.sh [path/to/kestrova]   KEYS=20  RATE=200000  CORES=13-14
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/release/main/kestrova}
frames_tool=${NETNS_FRAMES:-$root/build/release/tests/netns/netns_frames}
keys=${KEYS:-20}
rate=${RATE:-200000}
cores=${CORES:-13-14}
command -v tmux >/dev/null || { echo "needs tmux" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
work=$(mktemp -d /dev/shm/kestrova-keys.XXXXXX)
sock=kestrova_keys_$$
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT INT TERM
"$frames_tool" many "$work/in.pcap" 10000 mixed >/dev/null
cp "$root/etc/KESTROVA.INI" "$root/etc/DP.INI" "$work/"
tm new-session -d -s k -x 80 -y 25 \
    "cd '$work' && env LANG=C.UTF-8 LC_ALL=C.UTF-8 taskset -c $cores '$bin' -f KESTROVA.INI -r 'in.pcap,rate=$rate,loop=0'; sleep 60"
shown() { tm capture-pane -p -t k | grep -qF -- "$1"; }
until shown "Max. runtime"; do sleep 0.05; done
tm send-keys -t k Escape
sleep 1
ms() { echo $(( ($(date +%s%N) - $1) / 1000 )); }
for ((i = 0; i < keys; i++)); do
    t=$(date +%s%N); tm send-keys -t k F2
    until shown "BUFFERS:"; do :; done
    echo "F2  $(ms "$t") us" | tee -a "$work/results"
    sleep 0.2
    t=$(date +%s%N); tm send-keys -t k Enter
    while shown "BUFFERS:"; do :; done
    echo "Enter $(ms "$t") us" | tee -a "$work/results"
    sleep 0.2
done
awk '{ print $2 }' "$work/results" | sort -n | awk '{ v[NR] = $1 } END {
    printf "median %.1f ms over %d keys (min %.1f, max %.1f)\n", v[int((NR + 1) / 2)] / 1000, NR, v[1] / 1000, v[NR] / 1000 }'

#!/usr/bin/env bash
# Key latency during a live capture: Kestrova runs with its shipped
# configuration on its terminal backend in tmux, capturing (-i) from a veth
# pair between two network namespaces made here, while five senders offer
# RATE frames a second (mixed lengths, as in capture_vs_tcpdump.sh) into a
# series of dump files in /dev/shm (-C 500 -W 3 keeps the last three). F2
# opens the Info window and Enter closes it (Esc would wait for the
# terminal's escape delay). A client of tmux's control mode sends each key
# and reads the screen back over the same connection until the change
# shows, so no process is started per reading; a reading takes a fraction of
# a millisecond, which is the figure's resolution. Prints the median and
# 99th percentile of all keys, and the frames the capture missed.
#   usage: sudo bench/key_latency.sh [--quick] [path/to/kestrova]
#   KEYS=50 (pairs of F2 and Enter; --quick: 10)  RATE=1000000 (0: no traffic)
#   SEND_CORES="8 9 10 11 12"  CORES=13-14 (the program's)
# Needs root (namespaces), tmux, python3 and a C++ compiler. Traffic stays
# inside the two namespaces; they and every file made here are removed on
# the way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_lib.sh"
bench_args "$@"
keys=${KEYS:-$([ -n "$quick" ] && echo 10 || echo 50)}
rate=${RATE:-1000000}
send_cores=(${SEND_CORES:-8 9 10 11 12})
senders=${#send_cores[@]}
cores=${CORES:-13-14}
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 2; }
command -v tmux >/dev/null || { echo "needs tmux" >&2; exit 2; }
[ -x "$bin" ] || { echo "no program at $bin (scripts/build.sh builds it)" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
work=$(mktemp -d /dev/shm/kestrova-keys.XXXXXX)
sock=kestrova_keys_$$ ns_s=kk_snd_$$ ns_c=kk_cap_$$ if_s=kks$$ if_c=kkc$$
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    tm kill-server >/dev/null 2>&1 || true
    wait 2>/dev/null || true
    ip netns del "$ns_s" 2>/dev/null || true
    ip netns del "$ns_c" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bench_sender "$work"
bench_two_namespaces "$ns_s" "$ns_c" "$if_s" "$if_c"
cp "$root/etc/KESTROVA.INI" "$root/etc/DP.INI" "$work/"

tm new-session -d -s k -x 80 -y 25 \
    "cd '$work' && exec env LANG=C.UTF-8 LC_ALL=C.UTF-8 ip netns exec $ns_c taskset -c $cores '$bin' \
        -f KESTROVA.INI -i $if_c -w $work/out.dmp -C 500 -W 3; sleep 60"
tm set-option -t k window-size manual >/dev/null 2>&1 || true
shown() { tm capture-pane -p -t k | grep -qF -- "$1"; }
for _ in $(seq 200); do shown "Max. runtime" && break; sleep 0.05; done
shown "Max. runtime" || { echo "Kestrova did not start:"; tm capture-pane -p -t k; exit 1; }
# Leave the Capture menu: the capture starts.
tm send-keys -t k Escape
sleep 1

# The senders, for at most a minute; ended when the keys are done.
if [ "$rate" -gt 0 ]; then
    for ((i = 0; i < senders; i++)); do
        ip netns exec "$ns_s" timeout 60 taskset -c "${send_cores[$i]}" "$work/send" send "$if_s" \
            $((rate / senders)) $((rate * 60 / senders)) "$i" >/dev/null &
        pids+=($!)
    done
    sleep 1
fi

echo "key latency of $(basename "$bin") (shipped configuration, tmux), live capture at $rate frames/s" \
    "asked, load $(cut -d' ' -f1-3 /proc/loadavg)"
rx() { ip netns exec "$ns_c" cat "/sys/class/net/$if_c/statistics/rx_packets"; }
rx0=$(rx) t0=$(date +%s.%N)
python3 - "$sock" "$keys" <<'PY'
import re, statistics, subprocess, sys, time

sock, pairs = sys.argv[1], int(sys.argv[2])
tmux = subprocess.Popen(["tmux", "-u", "-L", sock, "-f", "/dev/null", "-C", "attach", "-t", "k"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
out = tmux.stdout

def command(text):
    """Sends one command and returns the lines of its answer (notifications passed over)."""
    tmux.stdin.write(text.encode() + b"\n")
    lines, inside = [], False
    while True:
        line = out.readline()
        if not line:
            sys.exit("tmux control client ended")
        if line.startswith(b"%begin"):
            inside = True
        elif inside and (line.startswith(b"%end") or line.startswith(b"%error")):
            return lines
        elif inside:
            lines.append(line.decode("utf-8", "replace"))

def screen():
    return "".join(command("capture-pane -p -t k"))

def key(name, text, present, limit=2.0):
    """Seconds from sending key name until text is (or is no longer) on the screen."""
    t0 = time.perf_counter()
    command(f"send-keys -t k {name}")
    while (text in screen()) != present:
        if time.perf_counter() - t0 > limit:
            sys.exit(f"no answer to {name} within {limit} s:\n{screen()}")
    return time.perf_counter() - t0

command("refresh-client -C 80x25")
times = []
for _ in range(pairs):
    times.append(key("F2", "BUFFERS:", True))
    time.sleep(0.1)
    times.append(key("Enter", "BUFFERS:", False))
    time.sleep(0.1)
# The device's missed frames, from the Info window once more.
key("F2", "BUFFERS:", True)
status = re.findall(r"missed (\d+) \(buffers (\d+), ring (\d+)(?:, length (\d+))?", screen())
key("Enter", "BUFFERS:", False)
tmux.stdin.close()
tmux.wait()
if times:
    v = sorted(1000 * t for t in times)
    p99 = v[min(len(v) - 1, int(0.99 * len(v)))]
    print(f"median {statistics.median(v):.2f} ms, p99 {p99:.2f} ms over {len(v)} keys"
          f" (min {v[0]:.2f}, max {v[-1]:.2f})")
for m in status:
    print(f"the device missed {m[0]} frames: buffers {m[1]}, ring {m[2]}, length {m[3] or '?'}")
PY
awk -v a="$rx0" -v b="$(rx)" -v t0="$t0" -v t1="$(date +%s.%N)" \
    'BEGIN { printf "offered meanwhile: %.0f frames/s (the capture side veth received %d)\n", (b - a) / (t1 - t0), b - a }'

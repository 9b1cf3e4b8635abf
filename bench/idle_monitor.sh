#!/usr/bin/env bash
# Idle CPU of the running monitor: starts kestrova on the shipped configuration
# with a short replay as its only packet driver (it stays resident and idle
# after the last frame), leaves the Capture menu, and measures the process's
# user + system time while nothing happens. Target: under 2 % of one core.
#
# usage: bench/idle_monitor.sh [path/to/kestrova] [seconds] [--tty]
#   --tty runs the terminal backend on a pseudo-terminal (script(1)) instead
#   of the headless screen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/release/main/kestrova}
seconds=${2:-10}
tty=${3:-}
[ -x "$bin" ] || { echo "no program at $bin (scripts/build.sh builds it)" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e "s|^0x60 = .*|0x60 = file:$root/tests/fileview/fixtures/crafted.pcap|" \
    -e 's/^DebugLevel = .*/DebugLevel = 0/' "$root/etc/KESTROVA.INI" >"$work/KESTROVA.INI"
cp "$root/etc/DP.INI" "$work/"
# Leave the Capture menu (the capture runs on), wait through the measurement,
# then end through the Apps list's Quit.
cat >"$work/keys" <<KEYS
until:"Max. runtime":10000 Esc
wait:$(( (seconds + 3) * 1000 ))
Esc End Enter
KEYS

cd "$work"
if [ "$tty" = "--tty" ]; then
    TERM=${TERM:-xterm} script -qec "'$bin' --pw-keys keys" /dev/null >/dev/null &
else
    "$bin" --pw-headless --pw-keys keys >/dev/null 2>&1 &
fi
launcher=$!

# The monitor's own process (under script(1) it is a child of the launcher).
pid=
for _ in $(seq 50); do
    pid=$(pgrep -n -f "^$bin" || true)
    [ -n "$pid" ] && break
    sleep 0.1
done
[ -n "$pid" ] || { echo "the monitor did not start" >&2; exit 1; }
sleep 2  # start-up and the replay's frames

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
t0=$(cpu_ticks "$pid")
s0=$(date +%s.%N)
sleep "$seconds"
t1=$(cpu_ticks "$pid")
s1=$(date +%s.%N)
wait "$launcher" || true

awk -v t="$((t1 - t0))" -v hz="$hz" -v a="$s0" -v b="$s1" 'BEGIN {
    wall = b - a
    printf "idle CPU of the monitor: %.2f %% of one core over %.1f s\n", 100 * t / hz / wall, wall
}'

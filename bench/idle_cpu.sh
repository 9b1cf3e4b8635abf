#!/usr/bin/env bash
# Idle CPU use of a program waiting for a key in pw_getkey with a wait
# function that does nothing (pwdemo --idle), on the terminal backend in a
# tmux terminal, measured over 5 seconds. Target: under 2 % of one core.
#   bench/idle_cpu.sh [PWDEMO] [SECONDS]
# Prints the figure; exits 1 when it is over the target, 77 without tmux.
set -euo pipefail
cd "$(dirname "$0")/.."
prog=${1:-build/release/tests/pw/pwdemo}
secs=${2:-5}
[ -x "$prog" ] || { echo "no program $prog (build first: scripts/build.sh)" >&2; exit 2; }
command -v tmux >/dev/null 2>&1 || { echo "SKIPPED: tmux not found"; exit 77; }
prog=$(realpath "$prog")
sock=kestrova_idle_$$
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server >/dev/null 2>&1 || true' EXIT

tm new-session -d -s idle -x 100 -y 30 "exec env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$prog' --idle"
pid=$(tm display-message -p -t idle '#{pane_pid}')
# Let it start and draw, then count its CPU ticks (user + system).
sleep 1
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
start=$(date +%s.%N)
sleep "$secs"
t1=$(ticks)
end=$(date +%s.%N)
tm send-keys -t idle Escape
percent=$(awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$start" -v e="$end" \
  'BEGIN { printf "%.2f", 100 * (b - a) / hz / (e - s) }')
echo "idle CPU of pwdemo --idle (pw_getkey, no-op wait function, tmux): $percent % of one core over ${secs} s"
awk -v p="$percent" 'BEGIN { exit !(p < 2.0) }' || { echo "over the target of 2 %"; exit 1; }

#!/usr/bin/env bash
# Smoke test of the window kit's terminal backend: runs a program (pwdemo) in a
# tmux terminal, checks that it draws with UTF-8 frames, takes keys, says so
# when the terminal is too small, ends on Alt-X and gives the terminal back;
# that a resize lays the screen out again; that on a terminal without colours
# and a locale without UTF-8 the highlight stands out and no UTF-8 is sent;
# and that the mouse chooses a menu entry.
#   tmux_smoke.sh PROGRAM
# Exit 0 passed, 1 failed, 77 skipped (no tmux, or one that cannot run here).
set -u
prog=${1:?usage: tmux_smoke.sh PROGRAM}
if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIPPED: tmux not found"
  exit 77
fi
sock=kestrova_smoke_$$
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server >/dev/null 2>&1' EXIT
# Each phase runs in a session of its own and the ended ones stay (their
# shells sleep), so the server never runs empty: a new session started while
# an emptied server shuts down fails with "server exited unexpectedly".
s=smoke1

fail() {
  echo "FAILED: $1"
  echo "--- screen ---"
  tm capture-pane -p -t "$s" 2>/dev/null
  exit 1
}
# start COMMAND: a new session $s running COMMAND in a 100x30 terminal; a
# server that is slow to come up gets two more tries. A tmux that cannot run
# here at all (no first session) skips the test, as a missing one does.
start() {
  local i
  for ((i = 0; i < 3; i++)); do
    tm new-session -d -s "$s" -x 100 -y 30 "$1" && return 0
    sleep 0.3
  done
  if [ "$s" = smoke1 ]; then
    echo "SKIPPED: tmux cannot start a server here"
    exit 77
  fi
  fail "tmux could not start"
}
# wait_for TEXT [SECONDS]: until TEXT is on the screen.
wait_for() {
  local i
  for ((i = 0; i < ${2:-10} * 20; i++)); do
    tm capture-pane -p -t "$s" 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "\"$1\" did not appear"
}

start "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$prog'; echo EXITED:\$?; sleep 60"
wait_for "Demo menu"
wait_for "╒═ Demo menu ═╕"
tm send-keys -t "$s" Enter
wait_for "Entry 01"
tm send-keys -t "$s" PageDown
wait_for "Entry 11"
tm send-keys -t "$s" Escape
for ((i = 0; i < 100; i++)); do
  tm capture-pane -p -t "$s" | grep -qF "Entry 11" || break
  sleep 0.05
done
tm capture-pane -p -t "$s" | grep -qF "Entry 11" && fail "Esc did not close the list"

tm resize-window -t "$s" -x 60 -y 20 2>/dev/null || fail "tmux cannot resize windows"
wait_for "needs at least 80x24"
# Too small, and yet Alt-X's question can be read and answered.
tm send-keys -t "$s" M-x
wait_for "Exit the program"
tm send-keys -t "$s" n
for ((i = 0; i < 100; i++)); do
  tm capture-pane -p -t "$s" | grep -qF "Exit the program" || break
  sleep 0.05
done
tm resize-window -t "$s" -x 100 -y 30
wait_for "Demo menu"

tm send-keys -t "$s" M-x
wait_for "Exit the program"
tm send-keys -t "$s" y
wait_for "EXITED:0"
# The kit's screen is gone: the terminal shows the shell's screen again.
tm capture-pane -p -t "$s" | grep -qF "Demo menu" && fail "the terminal was not restored"

# Keys of the terminal as the kit's codes (a terminal type that names the
# keys with modifiers, where the system has it).
s=smoke2
term=screen
infocmp tmux-256color >/dev/null 2>&1 && term=tmux-256color
start "env TERM=$term LANG=C.UTF-8 LC_ALL=C.UTF-8 '$prog' --echo; echo EXITED:\$?; sleep 60"
wait_for "Kit demo running"
keys=(F2 0x3C00 F10 0x4400 Up 0x4800 PageDown 0x5100 DC 0x5300 IC 0x5200 Home 0x4700
      BTab 0x0F00 BSpace 0x0008 Tab 0x0009 Enter 0x000D a 0x0061)
if [ "$term" = tmux-256color ]; then keys+=(C-Left 0x7300 C-Right 0x7400 C-F3 0x6000); fi
for ((i = 0; i < ${#keys[@]}; i += 2)); do
  tm send-keys -t "$s" "${keys[i]}"
  wait_for "Key: ${keys[i+1]}" 5
  tm send-keys -t "$s" z
  wait_for "Key: 0x007A" 5
done
tm send-keys -t "$s" q
wait_for "EXITED:0"

# A crash signal: the terminal comes back in its normal modes all the same.
s=smoke3
start "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$prog' --crash 2>/dev/null; echo EXITED:\$?; \
   stty -a | tr ' ;' '\n\n' | grep -x -e icanon -e echo | tr '\n' ' '; echo MODES; sleep 60"
wait_for "Kit demo running"
tm send-keys -t "$s" c
# Killed by the signal (139), or stopped by a sanitizer's report.
wait_for "MODES"
tm capture-pane -p -t "$s" | grep -q "EXITED:[1-9]" || fail "the crash did not end the program"
wait_for "icanon echo MODES"
tm capture-pane -p -t "$s" | grep -qF "Kit demo running" && fail "the terminal was not restored after a crash"
# A resize lays the screen out again: the log window reaches the layout's
# bottom right corner and so the terminal's, before and after.
s=smoke4
start "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$prog' --log; echo EXITED:\$?; sleep 60"
wait_for "The log window"
corner() { tm capture-pane -p -t "$s" | sed -n "${1}p" | grep -q "╛\$"; }
corner 29 || fail "the log window does not reach the corner of 100x30"
tm resize-window -t "$s" -x 120 -y 40
for ((i = 0; i < 100; i++)); do corner 39 && break; sleep 0.05; done
corner 39 || fail "the log window did not follow the resize to 120x40"
tm capture-pane -p -t "$s" | sed -n 40p | grep -qF "F1=Help" || fail "the key-help line is not the last"
tm resize-window -t "$s" -x 80 -y 24
wait_for "Demo menu"
for ((i = 0; i < 100; i++)); do corner 23 && break; sleep 0.05; done
corner 23 || fail "the log window did not follow the resize to 80x24"
tm capture-pane -p -t "$s" | grep -qF "Window kit demo" && fail "the title line is shown at 24 rows"
tm send-keys -t "$s" M-x
wait_for "Exit the program"
tm send-keys -t "$s" y
wait_for "EXITED:0"

# No colours and no UTF-8: the highlighted entry in reverse video, its
# neighbours not, and not one byte above 0x7F sent to the terminal.
s=smoke5
raw=$(mktemp)
trap 'tm kill-server >/dev/null 2>&1; rm -f "$raw"' EXIT
start "sleep 0.5; env TERM=vt100 LANG=C LC_ALL=C '$prog'; echo EXITED:\$?; sleep 60"
tm pipe-pane -o -t "$s" "cat >> '$raw'"
wait_for "Demo menu"
tm send-keys -t "$s" Down
sleep 0.3
# Reverse video is SGR 7, alone or after other attributes (ESC [ 0;7m).
rev=$'\e\\[([0-9]+;)*7m'
line() { tm capture-pane -p -e -t "$s" | sed -n "${1}p"; }
line 10 | grep -qE "${rev}[^ ]* Message" || fail "the highlighted entry is not in reverse video"
line 9 | grep -qE "$rev" && fail "the entry above the highlight is in reverse video"
line 11 | grep -qE "$rev" && fail "the entry below the highlight is in reverse video"
# The terminal's cursor stands on the highlighted entry (row 9, column 10).
[ "$(tm display -p -t "$s" '#{cursor_y},#{cursor_x}')" = "9,10" ] ||
  fail "the cursor is not on the highlighted entry"
tm send-keys -t "$s" M-x
wait_for "Exit the program"
tm send-keys -t "$s" y
wait_for "EXITED:0"
LC_ALL=C grep -q '[^ -~[:cntrl:]]' "$raw" && fail "bytes above 0x7F were sent without UTF-8"
[ -s "$raw" ] || fail "nothing was read from the terminal"

# The mouse in SGR form (as xterm sends it): a click moves to "Input" (screen
# row 10, column 12; 1-based in the sequence), a double click chooses it.
s=smoke6
start "env TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 '$prog'; echo EXITED:\$?; sleep 60"
wait_for "Demo menu"
click="1b 5b 3c 30 3b 31 33 3b 31 31 4d 1b 5b 3c 30 3b 31 33 3b 31 31 6d"
tm send-keys -t "$s" -H $click
sleep 0.4
tm capture-pane -p -e -t "$s" | sed -n 11p | grep -qF $'\e[44m Input' || fail "a click did not move to Input"
tm send-keys -t "$s" -H $click $click
wait_for "═ Name ═"
tm send-keys -t "$s" Escape
for ((i = 0; i < 100; i++)); do
  tm capture-pane -p -t "$s" | grep -qF "═ Name ═" || break
  sleep 0.05
done
tm send-keys -t "$s" M-x
wait_for "Exit the program"
tm send-keys -t "$s" y
wait_for "EXITED:0"
echo "ok: terminal backend under tmux"

#!/bin/sh
# The viewer's long work beside a live capture, in two network namespaces
# joined by a veth pair made here:
#   e2e_jobs_live.sh KESTROVA FRAMES SEND SOURCE_DIR [RATE]
# The program captures on one end (-i) and lists a file of 1,000,000 frames
# (-V), made in a scratch directory. While a bounded sender offers frames for
# 2.5 s at RATE a second (150,000; less for a build under a sanitizer, which
# captures more slowly) from the other end, the list opens, searches the
# whole file for a text it does not hold, applies a display filter
# expression to every frame and starts a second search that Esc stops. Each
# shows its progress on the way; the stopped search leaves the list open, no
# control menu; and the capture records every frame sent with none missed.
# Exit 77 (skipped) where namespaces cannot be made. Nothing here touches the
# machine's own interfaces; everything made is removed on the way out.
prog=$1 frames=$2 send=$3 src=$4 rate=${5:-150000}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kt_jobs.XXXXXX") || exit 1
ns_a=kt_jsnd_$$ ns_b=kt_jrcv_$$ if_a=kjs$$ if_b=kjr$$
count=$((rate * 5 / 2))
rpid= spid=

cleanup() {
    [ -n "$spid" ] && kill "$spid" 2>/dev/null
    [ -n "$rpid" ] && kill "$rpid" 2>/dev/null
    wait 2>/dev/null
    ip netns del "$ns_a" 2>/dev/null
    ip netns del "$ns_b" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { cat "$tmp/run/out" 2>/dev/null; cat "$tmp/run/snap" 2>/dev/null; echo "FAIL: $*"; exit 1; }
. "$src/tests/netns/netns_pair.sh"
netns_pair

mkdir -p "$tmp/run"
"$frames" many "$tmp/run/big.pcap" 1000000 60 >/dev/null || exit 1
sed -e 's/^DebugLevel = .*/DebugLevel = 0/' -e 's/^ErrorFile = .*/ErrorFile =/' \
    -e 's/^DebugFile = .*/DebugFile =/' "$src/etc/KESTROVA.INI" >"$tmp/run/KESTROVA.INI"
cp "$src/etc/DP.INI" "$tmp/run/"

# The Capture menu's limits far off (the capture starts, then the list of
# -V opens); each snapshot marks a step the checks below look at.
cat >"$tmp/run/keys" <<KEYS
Enter "999999999" Enter Down Enter "999999999" Enter Esc
until:"Opening ... ":20000 snap
until:"Source":20000 snap
"/nothing at all" Enter until:"Searching ... ":5000 snap
until:"No later frame shows":60000 snap Enter
"f" Home Down Down Enter "udp[11] & 3 = 0" Enter Esc until:"Filtering ... ":5000 snap
until:"250000 of 1000000":30000 snap
"/nothing at all" Enter until:"Searching ... ":5000 Esc wait:300 snap
Esc until:"Dumpfile":5000 Esc
until:"#Packets: $count":30000 wait:500 snap
Esc Down Down Enter
KEYS

(cd "$tmp/run" && exec ip netns exec "$ns_b" "$prog" --pw-headless --pw-keys keys --pw-snap snap \
    -f KESTROVA.INI -i "$if_b" -V big.pcap >out 2>&1) &
rpid=$!

# Waits (at most 60 s) for snapshot $1 while the program runs.
wait_snap() {
    i=0
    until grep -q -- "--- snap $1 ---" "$tmp/run/snap" 2>/dev/null; do
        i=$((i + 1))
        [ $i -gt 600 ] && fail "no snapshot $1"
        kill -0 "$rpid" 2>/dev/null || fail "the program ended before snapshot $1"
        sleep 0.1
    done
}

# The list is open: the frames come while the viewer works.
wait_snap 2
ip netns exec "$ns_a" timeout 30 "$send" send "$if_a" "$rate" "$count" 1 >"$tmp/sent" &
spid=$!
wait "$spid" || fail "the sender failed"
spid=
wait "$rpid"
rc=$?
rpid=
[ $rc -eq 0 ] || fail "exit $rc"
cat "$tmp/sent"

# snap N: the text of snapshot N.
snap() { awk -v n="$1" '/^--- snap / { on = ($3 == n) } on' "$tmp/run/snap"; }
has() { snap "$1" | grep -qF -- "$2" || fail "snapshot $1 lacks '$2'"; }
hasnt() { snap "$1" | grep -qF -- "$2" && fail "snapshot $1 shows '$2'"; return 0; }

has 1 "Opening ... "
has 3 "Searching ... "
has 4 "No later frame shows 'nothing at all'"
has 5 "Filtering ... "
has 6 "Filter: udp[11] & 3 = 0  250000 of 1000000"
# Stopped: the list stays, with its filter, and Esc did not reach the menus.
has 7 "Filter: udp[11] & 3 = 0  250000 of 1000000"
hasnt 7 "Searching"
hasnt 7 "No later frame"
hasnt 7 "File view"
has 8 "#Packets: $count "
has 8 "Missed packets: 0 "
grep -q "^sent $count " "$tmp/sent" || fail "the sender did not send $count frames"
echo PASS

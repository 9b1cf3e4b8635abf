#!/bin/sh
# What the real program captures, against tcpdump on the same traffic.
#   fidelity.sh MODE KESTROVA KESTROVA_PCAP FRAMES SOURCE_DIR
# Modes (each in two network namespaces joined by a veth pair made here, as
# root; skipped elsewhere):
#   stamps  frames sent 3 ms apart: the gaps between their times in the dump,
#           exported, are those of the sender's own tcpdump capture, each
#           within 300 us
#   both    a ping from the other end is captured in both directions
#   icmp    "-i IF icmp" keeps exactly the frames "tcpdump -i IF icmp" keeps
#           of mixed traffic, byte for byte
#   stream  tcpdump in the other namespace writes its capture into a named
#           pipe, which the program reads with -r: every frame, byte for byte
#   streams two named pipes are two devices; when one stream ends, that is
#           reported, and the frames of the other still arrive
# Nothing here touches the machine's own interfaces; everything made is
# removed on the way out. Traffic loops are bounded.
mode=$1 kestrova=$2 pcaptool=$3 frames=$4 src=$5
here=$(dirname "$0")
tmp=$(mktemp -d /tmp/fidelity.XXXXXX) || exit 1
ns_a=kf_a_$$ ns_b=kf_b_$$ if_a=kfa$$ if_b=kfb$$
pids=

cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    ip netns del "$ns_a" 2>/dev/null
    ip netns del "$ns_b" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { [ -f "$tmp/run/out" ] && cat "$tmp/run/out"; [ -f "$tmp/run/snap" ] && tail -26 "$tmp/run/snap"; echo "FAIL: $*"; exit 1; }
compare() { /usr/bin/python3 "$here/frames.py" "$@"; }

# wait_for PATTERN FILE WHAT: at most 20 s.
wait_for() {
    i=0
    until grep -q -- "$1" "$2" 2>/dev/null; do
        i=$((i + 1))
        [ $i -gt 200 ] && fail "$3"
        sleep 0.1
    done
}

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null 2>&1 || skip "no ip command"
command -v tcpdump >/dev/null 2>&1 || skip "no tcpdump"
ip netns add "$ns_a" 2>/dev/null || skip "cannot create a network namespace"
ip netns add "$ns_b" 2>/dev/null || skip "cannot create a second network namespace"
for ns in "$ns_a" "$ns_b"; do
    # No IPv6: the interfaces then send nothing of their own.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 2>/dev/null
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1 2>/dev/null
done
ip link add "$if_a" netns "$ns_a" type veth peer name "$if_b" netns "$ns_b" ||
    skip "cannot create a veth pair"
ip -n "$ns_b" link set "$if_b" address 02:4b:54:00:00:0b || exit 1
ip -n "$ns_a" addr add 10.200.0.10/24 dev "$if_a" || exit 1
ip -n "$ns_b" addr add 10.200.0.11/24 dev "$if_b" || exit 1
ip -n "$ns_a" link set "$if_a" up && ip -n "$ns_b" link set "$if_b" up || exit 1

mkdir -p "$tmp/run"
sed -e 's/^DebugLevel = .*/DebugLevel = 0/' -e 's/^DebugFile = .*/DebugFile =/' \
    "$src/etc/KESTROVA.INI" >"$tmp/run/KESTROVA.INI"
# Limits far off, then the capture runs (the first snapshot says it does)
# until the test ends the program.
printf '%s\n' 'Enter "99999999" Enter Down Enter "99999999" Enter Esc wait:200 snap wait:30000' \
    >"$tmp/run/keys"

# start NETNS ARGS...: the program, headless, in NETNS (- for none); returns
# once it captures.
start() {
    ns=$1
    shift
    if [ "$ns" = - ]; then
        (cd "$tmp/run" && exec "$kestrova" --pw-headless --pw-keys keys --pw-snap snap \
            -f KESTROVA.INI "$@" >out 2>&1) &
    else
        (cd "$tmp/run" && exec ip netns exec "$ns" "$kestrova" --pw-headless --pw-keys keys \
            --pw-snap snap -f KESTROVA.INI "$@" >out 2>&1) &
    fi
    kpid=$!
    pids="$pids $kpid"
    wait_for '--- snap 1 ---' "$tmp/run/snap" "the program did not start capturing"
}

# finish: ends the program as a signal does (an orderly end, the dump complete).
finish() {
    sleep 0.5
    kill -TERM "$kpid"
    wait "$kpid"
}

# tcpdump_in NETNS OUT ARGS...: tcpdump writing OUT, each frame as it comes
# (immediate mode: a frame waiting in its ring would be lost at the stop);
# returns once it listens.
tcpdump_in() {
    ns=$1 out=$2
    shift 2
    ip netns exec "$ns" tcpdump --immediate-mode -n -U -s 0 -w "$out" "$@" 2>"$out.err" &
    tpid=$!
    pids="$pids $tpid"
    wait_for 'listening on' "$out.err" "tcpdump did not start"
}

# stop_tcpdump OUT: once tcpdump has said what it captured, OUT is complete.
stop_tcpdump() {
    sleep 0.3
    kill -INT "$tpid"
    wait_for 'packets captured' "$1.err" "tcpdump did not end"
}

send() { ip netns exec "$ns_a" "$frames" send "$if_a" "$@" >/dev/null || fail "sending"; }

case $mode in
stamps)
    "$frames" many "$tmp/f.pcap" 40 60 || exit 1
    tcpdump_in "$ns_a" "$tmp/sent.pcap" -i "$if_a" -Q out
    start "$ns_b" -i "$if_b"
    send "$tmp/f.pcap" 3000
    stop_tcpdump "$tmp/sent.pcap"
    finish
    # Through the export, which writes those times.
    "$pcaptool" export "$tmp/run/pktcapt.dmp" "$tmp/got.pcap" || fail "export"
    compare gaps "$tmp/sent.pcap" "$tmp/got.pcap" 300 || fail "times"
    ;;
both)
    start "$ns_b" -i "$if_b"
    ip netns exec "$ns_a" ping -c 3 -i 0.2 -W 1 10.200.0.11 >/dev/null || fail "no answer to ping"
    finish
    got=$(compare icmp "$tmp/run/pktcapt.dmp")
    [ "$got" = "8 0 8 0 8 0" ] || fail "ICMP types captured: '$got', want requests and replies"
    echo "PASS: both directions: $got"
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
exit 0

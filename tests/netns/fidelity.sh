#!/bin/sh
# What the real program captures, against tcpdump on the same traffic.
#   fidelity.sh MODE KESTROVA KESTROVA_PCAP FRAMES SOURCE_DIR
# Modes without a network:
#   replay  "-r FILE tcp port 80" keeps exactly what "tcpdump -r FILE tcp port
#           80" keeps
#   stdin   "-r -" reads a capture streamed on standard input, byte for byte,
#           and reports its end
#   bad     a capture filter that does not compile ends the program with exit
#           code 2 and libpcap's message, the one tcpdump gives
# Modes in two network namespaces joined by a veth pair made here (as root;
# skipped elsewhere):
#   stamps  frames sent 3 ms apart, the first over a second after the start:
#           their times in the dump, exported, are those of the sender's own
#           tcpdump capture, each within 300 us, as gaps and as times of day
#   exact   tcpdump on the receiving interface, at the same time as the
#           program: every frame's time of day in the dump, exported, is the
#           one tcpdump wrote, to the microsecond, the first frame's too
#   both    a ping from the other end is captured in both directions
#   in, out -Q in keeps the requests only, -Q out the replies
#   icmp    "-i IF icmp or ip broadcast" keeps exactly the frames tcpdump with
#           the same filter keeps of mixed traffic on the same interface, byte
#           for byte
#   stream  tcpdump in the other namespace writes its capture into a named
#           pipe, which the program reads with -r: every frame, byte for byte
#   streams two named pipes are two devices; when one stream ends, that is
#           reported, and the frames of the other still arrive
# Nothing here touches the machine's own interfaces; everything made is
# removed on the way out. Traffic loops are bounded.
mode=$1 kestrova=$2 pcaptool=$3 frames=$4 src=$5
here=$(dirname "$0")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/fidelity.XXXXXX") || exit 1
ns_a=kf_a_$$ ns_b=kf_b_$$ if_a=kfa$$ if_b=kfb$$
pids=

cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    ip netns del "$ns_a" 2>/dev/null
    ip netns del "$ns_b" 2>/dev/null
    [ -n "${KEEP:-}" ] || rm -rf "$tmp"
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

mkdir -p "$tmp/run"
sed -e 's/^DebugLevel = .*/DebugLevel = 0/' -e 's/^DebugFile = .*/DebugFile =/' \
    "$src/etc/KESTROVA.INI" >"$tmp/run/KESTROVA.INI"
# keys [KEYS]: limits far off, then the capture runs until the test ends the
# program; the first snapshot is taken once it runs, a second after KEYS.
keys() {
    printf 'Enter "99999999" Enter Down Enter "99999999" Enter Esc wait:200 snap %s snap wait:30000\n' \
        "$1" >"$tmp/run/keys"
}
keys

# start NETNS ARGS...: the program, headless, in NETNS (- for none, with
# standard input from $input); returns once it captures.
start() {
    ns=$1
    shift
    if [ "$ns" = - ]; then
        (cd "$tmp/run" && exec "$kestrova" --pw-headless --pw-keys keys --pw-snap snap \
            -f KESTROVA.INI "$@" <"${input:-/dev/null}" >out 2>&1) &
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

# make_pair [addresses]: the namespaces and their veth pair, for tcpdump.
. "$here/netns_pair.sh"
make_pair() {
    command -v tcpdump >/dev/null 2>&1 || skip "no tcpdump"
    netns_pair "$@"
}

case $mode in
replay)
    /usr/bin/python3 - "$tmp/mixed.pcap" <<'PY' || exit 1
# TCP to and from port 80 and other ports, over IPv4 and IPv6, and UDP port 80.
import struct, sys
def eth(t, payload):
    return bytes.fromhex("024b5400000b024b5400000a") + struct.pack(">H", t) + payload
def tcp(sport, dport):
    return struct.pack(">HHIIBBHHH", sport, dport, 1, 0, 0x50, 0x02, 1024, 0, 0) + b"GET /" * 4
def udp(sport, dport):
    return struct.pack(">HHHH", sport, dport, 28, 0) + b"x" * 20
def ip4(proto, l4):
    return struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(l4), 1, 0, 64, proto, 0,
                       bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2])) + l4
def ip6(proto, l4):
    return struct.pack(">IHBB16s16s", 0x60000000, len(l4), proto, 64, b"\xfe" + b"\0" * 15,
                       b"\xfe" + b"\0" * 14 + b"\x02") + l4
frames = []
for i in range(10):
    frames += [eth(0x0800, ip4(6, tcp(40000 + i, 80))), eth(0x0800, ip4(6, tcp(80, 40000 + i))),
               eth(0x0800, ip4(6, tcp(40000 + i, 8080))), eth(0x0800, ip4(17, udp(5000, 80))),
               eth(0x86DD, ip6(6, tcp(40000 + i, 80))), eth(0x0806, b"\0" * 28)]
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for n, fr in enumerate(frames):
        f.write(struct.pack("<IIII", 1700000000, n * 1000, len(fr), len(fr)) + fr)
PY
    tcpdump -r "$tmp/mixed.pcap" -w "$tmp/want.pcap" tcp port 80 2>/dev/null || fail "tcpdump -r"
    n=$(compare count "$tmp/want.pcap")
    [ "$n" -eq 30 ] || fail "tcpdump kept $n frames"
    keys "until:\"#Packets: $n \":20000"
    start - -r "$tmp/mixed.pcap" tcp port 80
    wait_for '--- snap 2 ---' "$tmp/run/snap" "the replay did not arrive"
    finish
    compare same "$tmp/want.pcap" "$tmp/run/pktcapt.dmp" || fail "frames kept"
    ;;
stdin)
    input=$src/tests/fileview/fixtures/live.pcap
    start - -r -
    wait_for "stream on standard input ended after 21 frames" "$tmp/run/kestrova.err" "no end of the stream"
    finish
    compare same "$input" "$tmp/run/pktcapt.dmp" || fail "frames of the stream"
    ;;
bad)
    for expr in "tcp port" "ip and" "ether host nosuchhost.invalid" "tcp port 99999"; do
        want=$(tcpdump -r "$src/tests/fileview/fixtures/live.pcap" $expr 2>&1 >/dev/null | tail -1 |
            sed 's/^tcpdump: //')
        got=$(cd "$tmp/run" && "$kestrova" --pw-headless -f KESTROVA.INI -r x.pcap $expr 2>&1)
        rc=$?
        [ $rc -eq 2 ] || fail "'$expr': exit code $rc"
        [ "$got" = "kestrova: filter '$expr': $want" ] ||
            fail "'$expr': '$got', tcpdump says '$want'"
    done
    echo "PASS: exit code 2 with libpcap's message"
    ;;
stamps)
    make_pair
    "$frames" many "$tmp/f.pcap" 40 60 || exit 1
    # On a machine busy with other work the receiving end's softirq can be
    # held back past the bound now and then: a trial that misses it is made
    # again, three at most. Time stamps bunched by the capture miss every one.
    try=1
    while :; do
        rm -f "$tmp/run/snap" "$tmp/run/pktcapt.dmp" "$tmp/sent.pcap" "$tmp/sent.pcap.err"
        tcpdump_in "$ns_a" "$tmp/sent.pcap" -i "$if_a" -Q out
        start "$ns_b" -i "$if_b"
        # The first frame comes more than a second after the dump file was
        # made: its time of day is its own, not the file's date.
        sleep 1.3
        send "$tmp/f.pcap" 3000
        stop_tcpdump "$tmp/sent.pcap"
        finish
        # Through the export, which writes those times.
        "$pcaptool" export "$tmp/run/pktcapt.dmp" "$tmp/got.pcap" || fail "export"
        compare gaps "$tmp/sent.pcap" "$tmp/got.pcap" 300 &&
            compare times "$tmp/sent.pcap" "$tmp/got.pcap" 300 && break
        [ $try -ge 3 ] && fail "times"
        try=$((try + 1))
    done
    ;;
exact)
    # Both read the kernel's stamp of each frame on the same interface, so
    # no tolerance: the program's clock must carry it through unchanged.
    make_pair
    "$frames" many "$tmp/f.pcap" 300 mixed || exit 1
    tcpdump_in "$ns_b" "$tmp/want.pcap" -i "$if_b"
    start "$ns_b" -i "$if_b"
    # Past the dump file's first second, as in stamps.
    sleep 1.3
    send "$tmp/f.pcap" 400
    stop_tcpdump "$tmp/want.pcap"
    finish
    "$pcaptool" export "$tmp/run/pktcapt.dmp" "$tmp/got.pcap" || fail "export"
    compare same "$tmp/want.pcap" "$tmp/got.pcap" || fail "frames"
    compare times "$tmp/want.pcap" "$tmp/got.pcap" 0 || fail "times"
    ;;
both | in | out)
    # By default both directions; -Q narrows it as tcpdump's does.
    make_pair addresses
    case $mode in
    both) start "$ns_b" -i "$if_b"; want="8 0 8 0 8 0" ;;
    in) start "$ns_b" -Q in -i "$if_b"; want="8 8 8" ;;
    out) start "$ns_b" -i "$if_b" -Q out icmp; want="0 0 0" ;;
    esac
    ip netns exec "$ns_a" ping -c 3 -i 0.2 -W 1 10.200.0.11 >/dev/null || fail "no answer to ping"
    finish
    got=$(compare icmp "$tmp/run/pktcapt.dmp")
    [ "$got" = "$want" ] || fail "ICMP types captured: '$got', want '$want'"
    echo "PASS: direction $mode: $got"
    ;;
icmp)
    make_pair addresses
    "$frames" write "$tmp/f.pcap" || exit 1
    # "ip broadcast" needs the interface's netmask, as tcpdump finds it.
    tcpdump_in "$ns_b" "$tmp/want.pcap" -i "$if_b" icmp or ip broadcast
    start "$ns_b" -i "$if_b" icmp or ip broadcast
    send "$tmp/f.pcap" 200
    ip netns exec "$ns_a" ping -c 3 -i 0.2 -W 1 10.200.0.11 >/dev/null || fail "no answer to ping"
    ip netns exec "$ns_a" /usr/bin/python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
for _ in range(3): s.sendto(b"x" * 20, ("10.200.0.255", 9))' || fail "no broadcast sent"
    stop_tcpdump "$tmp/want.pcap"
    finish
    # At least the 40 echo requests among the 200 mixed frames and the ping
    # both ways; the broadcasts are kept or not as tcpdump, on the same
    # netmask, keeps them.
    n=$(compare count "$tmp/want.pcap")
    [ "$n" -ge 46 ] || fail "tcpdump kept $n frames"
    compare same "$tmp/want.pcap" "$tmp/run/pktcapt.dmp" || fail "frames kept"
    grep -q "live:$if_b running; icmp or ip" "$tmp/run/snap" || fail "the filter in Capture Status"
    ;;
stream)
    # What ssh host tcpdump -U -w - | kestrova -r - does, with the other
    # namespace for the other host and a named pipe for the connection.
    make_pair
    "$frames" write "$tmp/f.pcap" || exit 1
    mkfifo "$tmp/a.fifo" || exit 1
    start - -r "$tmp/a.fifo"
    ip netns exec "$ns_a" tcpdump --immediate-mode -n -U -s 0 -i "$if_a" -w - 2>"$tmp/td.err" |
        tee "$tmp/sent.pcap" >"$tmp/a.fifo" &
    pids="$pids $!"
    wait_for 'listening on' "$tmp/td.err" "tcpdump did not start"
    send "$tmp/f.pcap" 200
    sleep 0.3
    pkill -INT -f "tcpdump --immediate-mode -n -U -s 0 -i $if_a -w -"
    wait_for "stream $tmp/a.fifo ended after 200 frames" "$tmp/run/kestrova.err" "no end of the stream"
    finish
    compare same "$tmp/sent.pcap" "$tmp/run/pktcapt.dmp" || fail "frames of the stream"
    compare same "$tmp/f.pcap" "$tmp/run/pktcapt.dmp" || fail "frames sent"
    ;;
streams)
    # Two streams, two devices: the second ends first; the first goes on.
    make_pair
    "$frames" write "$tmp/f.pcap" || exit 1
    "$frames" many "$tmp/late.pcap" 50 60 || exit 1
    mkfifo "$tmp/a.fifo" "$tmp/b.fifo" || exit 1
    keys 'until:"#Packets: 250 ":20000 F2 until:"DEVICES:" wait:100'
    start - -r "$tmp/a.fifo" -r "$tmp/b.fifo"
    ip netns exec "$ns_a" tcpdump --immediate-mode -n -U -s 0 -i "$if_a" -w - 2>"$tmp/td.err" \
        >"$tmp/a.fifo" &
    pids="$pids $!"
    wait_for 'listening on' "$tmp/td.err" "tcpdump did not start"
    cat "$tmp/f.pcap" >"$tmp/b.fifo"
    wait_for "stream $tmp/b.fifo ended after 200 frames" "$tmp/run/kestrova.err" "no end of the second stream"
    send "$tmp/late.pcap" 200
    wait_for '--- snap 2 ---' "$tmp/run/snap" "the frames of the first stream did not arrive"
    finish
    [ "$(compare count "$tmp/run/pktcapt.dmp" 1)" -eq 200 ] || fail "frames of the second stream"
    [ "$(compare count "$tmp/run/pktcapt.dmp" 0)" -eq 50 ] || fail "frames of the first stream"
    [ "$(compare devices "$tmp/run/pktcapt.dmp")" = "1 0" ] || fail "the first stream's frames after the end"
    grep -q "0 file:a.fifo running" "$tmp/run/snap" && grep -q "1 file:b.fifo ended" "$tmp/run/snap" ||
        fail "the devices' states in the Info window"
    echo "PASS: two streams, two devices; the first went on after the second ended"
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
exit 0

#!/bin/sh
# The capture's file formats and outputs through the real program, read by tshark.
#   formats_e2e.sh MODE KESTROVA KESTROVA_PCAP SOURCE_DIR
#   replay     -w x.pcap and -w x.pcapng of a replay: tshark reads every frame
#              byte for byte as the input has it, with the input's time stamps
#              (and the gaps between them); pcapng names the device,
#              marks no direction (a replay knows none) and ends with its counts
#   rotate     five frames per file into a series of pcapng files: each one is
#              read on its own, together they hold the input in order
#   device     a character device node (1,3, as /dev/null) as -w and as both
#              outputs of kestrova-pcap: still a device of its mode, nothing
#              made beside it (as root)
#   fifo       a named pipe as -w (pcap), as export's and import's output, and
#              -w - (standard output): the reader gets every frame
#   direction  a live capture both ways in a network namespace (veth pair,
#              ping): requests are outbound, replies inbound (as root)
# Everything made is removed on the way out; the ping is bounded.
mode=$1 kestrova=$2 pcaptool=$3 src=$4
here=$(dirname "$0")
input=$src/tests/fileview/fixtures/live.pcap
tmp=$(mktemp -d "${TMPDIR:-/tmp}/formats.XXXXXX") || exit 1
ns_a=kw_a_$$ ns_b=kw_b_$$ if_a=kwa$$ if_b=kwb$$
pids=

cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    ip netns del "$ns_a" 2>/dev/null
    ip netns del "$ns_b" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { [ -f "$tmp/run/out" ] && cat "$tmp/run/out"; echo "FAIL: $*"; exit 1; }
compare() { /usr/bin/python3 "$src/tests/netns/frames.py" "$@" || fail "$*"; }
command -v tshark >/dev/null 2>&1 || skip "no tshark"
# tshark's own reading of FILE, rewritten as pcap for the byte comparison.
reread() { tshark -r "$1" -F pcap -w "$2" 2>/dev/null || fail "tshark cannot read $1"; }
fields() {
    f=$1
    shift
    tshark -r "$f" -T fields "$@" 2>/dev/null
}

mkdir -p "$tmp/run"
sed -e 's/^DebugLevel = .*/DebugLevel = 0/' -e 's/^DebugFile = .*/DebugFile =/' \
    "$src/etc/KESTROVA.INI" >"$tmp/run/KESTROVA.INI"
# keys COUNT [PER_FILE]: limits far off (and PER_FILE frames a file), then the
# capture runs until COUNT frames are in and the program ends.
keys() {
    per=
    [ -n "$2" ] && per="Down Down Down Down Down Down Enter \"$2\" Enter"
    printf 'Enter "99999999" Enter Down Enter "99999999" Enter %s Esc wait:200 until:"#Packets: %s ":20000 wait:300\n' \
        "$per" "$1" >"$tmp/run/keys"
}
# run ARGS...: the program, headless, until its keys end.
run() {
    (cd "$tmp/run" && timeout 60 "$kestrova" --pw-headless --pw-keys keys -f KESTROVA.INI \
        "$@" </dev/null) || fail "kestrova $*"
}
# nothing_beside DIR NAMES...: DIR holds NAMES and no other file.
nothing_beside() {
    dir=$1
    shift
    got=$(cd "$dir" && ls -A | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "in $dir: '$got', want '$want'"
}
n=$(compare count "$input")

case $mode in
replay)
    keys "$n"
    for f in x.pcap x.pcapng; do
        run -r "$input" -w "$f" >"$tmp/run/out" 2>&1
        reread "$tmp/run/$f" "$tmp/$f.re"
        compare same "$input" "$tmp/$f.re"
        compare gaps "$input" "$tmp/$f.re" 5000
        # A replay keeps the recorded time stamps, to the microsecond.
        [ "$(fields "$tmp/run/$f" -e frame.time_epoch)" = "$(fields "$input" -e frame.time_epoch)" ] ||
            fail "$f does not keep the recorded time stamps"
    done
    [ "$(capinfos -t "$tmp/run/x.pcap" | sed -n 's/^File type: *//p')" = "Wireshark/tcpdump/... - pcap" ] ||
        fail "x.pcap is not a pcap file"
    [ "$(fields "$tmp/run/x.pcapng" -e frame.interface_name -e frame.packet_flags_direction |
        sort -u)" = "file:live.pcap	0x00000000" ] || fail "pcapng's interface or direction"
    # The statistics block at the end: the frames the device received, none dropped.
    /usr/bin/python3 - "$tmp/run/x.pcapng" "$n" <<'PY' || fail "pcapng's statistics"
import struct, sys
data, want = open(sys.argv[1], "rb").read(), int(sys.argv[2])
off, stats = 0, None
while off + 12 <= len(data):
    kind, size = struct.unpack_from("<II", data, off)
    if kind == 5:
        opts, stats = off + 20, {}
        while True:
            code, length = struct.unpack_from("<HH", data, opts)
            if code == 0:
                break
            stats[code] = struct.unpack_from("<Q", data, opts + 4)[0]
            opts += 4 + length
    off += size
if off != len(data) or stats != {4: want, 5: 0}:
    sys.exit("FAIL: blocks end at %d of %d, statistics %r" % (off, len(data), stats))
PY
    echo "PASS: pcap and pcapng, $n frames as the input holds them"
    ;;
rotate)
    keys "$n" 5
    run -r "$input" -w s.pcapng >"$tmp/run/out" 2>&1
    files=$(cd "$tmp/run" && ls s-*.pcapng | tr '\n' ' ')
    [ "$files" = "s-00001.pcapng s-00002.pcapng s-00003.pcapng s-00004.pcapng s-00005.pcapng " ] ||
        fail "series: $files"
    for f in $files; do
        [ "$(capinfos -c -M "$tmp/run/$f" | sed -n 's/^Number of packets: *//p')" -le 5 ] ||
            fail "$f holds more than 5 frames"
    done
    (cd "$tmp/run" && mergecap -a -F pcap -w "$tmp/all.pcap" $files) || fail "mergecap"
    compare same "$input" "$tmp/all.pcap"
    echo "PASS: a series of pcapng files"
    ;;
device)
    [ "$(id -u)" -eq 0 ] || skip "mknod needs root"
    mkdir "$tmp/dev"
    for node in out.pcap out.pcapng out.dmp export.pcap import.dmp; do
        mknod "$tmp/dev/$node" c 1 3 && chmod 0644 "$tmp/dev/$node" || skip "cannot make a device node"
    done
    keys "$n"
    for node in out.pcap out.pcapng out.dmp; do
        run -r "$input" -w "$tmp/dev/$node" >"$tmp/run/out" 2>&1
    done
    run -r "$input" -w "$tmp/run/x.dmp" >"$tmp/run/out" 2>&1
    "$pcaptool" export "$tmp/run/x.dmp" "$tmp/dev/export.pcap" >/dev/null || fail "export"
    "$pcaptool" import "$input" "$tmp/dev/import.dmp" >/dev/null || fail "import"
    for node in out.pcap out.pcapng out.dmp export.pcap import.dmp; do
        [ "$(stat -c '%F %a %t,%T' "$tmp/dev/$node")" = "character special file 644 1,3" ] ||
            fail "$node became $(stat -c '%F %a' "$tmp/dev/$node")"
    done
    nothing_beside "$tmp/dev" out.pcap out.pcapng out.dmp export.pcap import.dmp
    echo "PASS: device nodes written in place"
    ;;
fifo)
    mkdir "$tmp/p"
    # take NAME: a reader of pipe NAME, its bytes into $tmp/NAME.got.
    take() {
        mkfifo -m 0640 "$tmp/p/$1" || fail "mkfifo"
        cat "$tmp/p/$1" >"$tmp/$1.got" &
        pids="$pids $!"
        reader=$!
    }
    keys "$n"
    take cap.pcap
    run -r "$input" -w "$tmp/p/cap.pcap" >"$tmp/run/out" 2>&1
    wait "$reader"
    compare same "$input" "$tmp/cap.pcap.got"
    run -r "$input" -w x.dmp >"$tmp/run/out" 2>&1
    take export.pcap
    "$pcaptool" export "$tmp/run/x.dmp" "$tmp/p/export.pcap" >/dev/null || fail "export"
    wait "$reader"
    compare same "$input" "$tmp/export.pcap.got"
    take import.dmp
    "$pcaptool" import "$input" "$tmp/p/import.dmp" >/dev/null || fail "import"
    wait "$reader"
    compare same "$input" "$tmp/import.dmp.got"
    for p in cap.pcap export.pcap import.dmp; do
        [ "$(stat -c '%F %a' "$tmp/p/$p")" = "fifo 640" ] || fail "$p became $(stat -c '%F %a' "$tmp/p/$p")"
    done
    nothing_beside "$tmp/p" cap.pcap export.pcap import.dmp
    run -r "$input" -w - >"$tmp/stdout.dmp" 2>"$tmp/run/out"
    compare same "$input" "$tmp/stdout.dmp"
    echo "PASS: named pipes and standard output get every frame"
    ;;
direction)
    . "$src/tests/netns/netns_pair.sh"
    command -v ping >/dev/null 2>&1 || skip "no ping"
    netns_pair addresses
    printf 'Enter "99999999" Enter Down Enter "99999999" Enter Esc wait:200 snap wait:30000\n' \
        >"$tmp/run/keys"
    (cd "$tmp/run" && exec ip netns exec "$ns_a" "$kestrova" --pw-headless --pw-keys keys \
        --pw-snap snap -f KESTROVA.INI -i "$if_a" -w d.pcapng >out 2>&1) &
    kpid=$!
    pids="$pids $kpid"
    i=0
    until grep -q -- '--- snap 1 ---' "$tmp/run/snap" 2>/dev/null; do
        i=$((i + 1))
        [ $i -gt 200 ] && fail "the program did not start capturing"
        sleep 0.1
    done
    ip netns exec "$ns_a" ping -c 3 -i 0.2 -W 1 10.200.0.11 >/dev/null || fail "ping"
    sleep 0.5
    kill -TERM "$kpid"
    wait "$kpid"
    # ICMP type and direction of each echo: 8 (request) sent, 0 (reply) received.
    got=$(fields "$tmp/run/d.pcapng" -Y icmp -e icmp.type -e frame.packet_flags_direction | sort | uniq -c |
        awk '{print $1, $2, $3}' | tr '\n' ';')
    [ "$got" = "3 0 0x00000001;3 8 0x00000002;" ] || fail "directions: $got"
    [ "$(fields "$tmp/run/d.pcapng" -e frame.interface_name | sort -u)" = "live:$if_a" ] ||
        fail "interface name"
    echo "PASS: each frame's direction"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac

#!/bin/sh
# End-to-end reception.
#   netns_e2e.sh live   RECV FRAMES: two network namespaces joined by a veth
#                       pair made here; the known frames are sent from one end
#                       and received with -i on the other.
#   netns_e2e.sh replay RECV FRAMES: the same frames through -r on a pcap file.
#   netns_e2e.sh burst  RECV FRAMES: as live, with 3000 frames of mixed sizes
#                       sent back to back, many more than the pools hold
#                       (give the receiver --stall and --max-missed).
#   netns_e2e.sh noperm RECV FRAMES: the receiver without CAP_NET_RAW on the
#                       veth end must refuse the driver with its cause.
#   netns_e2e.sh program KESTROVA FRAMES KESTROVA_PCAP SOURCE_DIR: the real
#                       program captures the frames sent over the veth pair
#                       into its dump file, driven by a key script; the dump,
#                       exported to pcap, must hold every frame byte for byte.
#   netns_e2e.sh privs KESTROVA FRAMES KESTROVA_PCAP SOURCE_DIR zuser|sudo: as
#                       program, run as root with -Z nobody (zuser) or as if
#                       through sudo by nobody (sudo): while it captures, every
#                       thread holds no capability and runs as nobody; the
#                       capture is stopped and started again from the menus
#                       and the second capture records every frame.
# More arguments go to the receiver (--mode M, --ip).
# Exit 77 (skipped) where namespaces cannot be made. Nothing here touches the
# machine's own interfaces; everything made is removed on the way out.
mode=$1 recv=$2 frames=$3
shift 3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/netns_e2e.XXXXXX") || exit 1
ns_a=kt_snd_$$ ns_b=kt_rcv_$$ if_a=kts$$ if_b=ktr$$

cleanup() {
    [ -n "$rpid" ] && kill "$rpid" 2>/dev/null
    ip netns del "$ns_a" 2>/dev/null
    ip netns del "$ns_b" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

# wait_ready PATTERN FILE LOG WHAT: waits (at most 20 s) until FILE holds
# PATTERN while the receiver $rpid runs; else shows LOG and fails.
wait_ready() {
    i=0
    until grep -q -- "$1" "$2" 2>/dev/null; do
        i=$((i + 1))
        if [ $i -gt 200 ] || ! kill -0 "$rpid" 2>/dev/null; then
            cat "$3"; echo "FAIL: $4"; exit 1
        fi
        sleep 0.1
    done
}

# send_and_wait: sends the known frames from the other end and waits for the
# receiver; its exit code is left in rc.
send_and_wait() {
    ip netns exec "$ns_a" "$frames" send "$if_a" "$tmp/frames.pcap" "$gap" || exit 1
    wait "$rpid"
    rc=$?
    rpid=
}

gap=200
if [ "$mode" = burst ]; then
    "$frames" many "$tmp/frames.pcap" 3000 mixed || exit 1
    gap=0
else
    "$frames" write "$tmp/frames.pcap" || exit 1
fi

if [ "$mode" = replay ]; then
    exec_out=$("$recv" -r "$tmp/frames.pcap" --expect "$tmp/frames.pcap" --timeout 20 "$@")
    rc=$?
    echo "$exec_out"
    exit $rc
fi

skip() { echo "SKIPPED: $*"; exit 77; }
. "$(dirname "$0")/netns_pair.sh"
netns_pair

if [ "$mode" = noperm ]; then
    command -v setpriv >/dev/null 2>&1 || skip "no setpriv command"
    out=$(ip netns exec "$ns_b" setpriv --bounding-set -net_raw \
          "$recv" -i "$if_b" --expect "$tmp/frames.pcap" --timeout 5 2>&1)
    echo "$out"
    echo "$out" | grep -q "Packet driver 0x60 (live:$if_b) not loaded: capture needs root or CAP_NET_RAW" ||
        { echo "FAIL: no report of the missing capability"; exit 1; }
    echo PASS
    exit 0
fi

if [ "$mode" = program ] || [ "$mode" = privs ]; then
    pcaptool=$1 src=$2 how=${3:-}
    mkdir -p "$tmp/run"
    sed -e 's/^DebugLevel = .*/DebugLevel = 0/' -e 's/^ErrorFile = .*/ErrorFile =/' \
        -e 's/^DebugFile = .*/DebugFile =/' "$src/etc/KESTROVA.INI" >"$tmp/run/KESTROVA.INI"
    # Limits far off, then the capture runs (the first snapshot says it does)
    # until all 200 frames are in; then Quit from the Apps list.
    start='Enter "99999999" Enter Down Enter "99999999" Enter Esc wait:200 snap'
    if [ "$mode" = program ]; then
        printf '%s\n' "$start" 'until:"#Packets: 200":20000 wait:300 Esc Down Down Enter' \
            >"$tmp/run/keys"
        set --
    else
        # Stop and Start in the Action menu of PktCapt, the Capture menu that
        # the start shows left with Esc, then a second round of frames.
        printf '%s\n' "$start" 'until:"#Packets: 200":20000 wait:300' \
            'Esc Enter Down Down Enter Up Up Enter Esc Esc Esc wait:300 snap' \
            'until:"#Packets: 200":20000 wait:300 Esc Down Down Enter' >"$tmp/run/keys"
        nobody=$(id -u nobody) || skip "no user nobody"
        chmod 755 "$tmp" && chmod 777 "$tmp/run"  # nobody writes the dump file there
        if [ "$how" = sudo ]; then
            set -- env SUDO_UID="$nobody" SUDO_GID="$(id -g nobody)"
        else
            set -- env -u SUDO_UID -u SUDO_GID
            zuser="-Z nobody"
        fi
    fi
    (cd "$tmp/run" && exec ip netns exec "$ns_b" "$@" sh -c 'echo $$ >pid; exec "$0" "$@"' \
        "$recv" --pw-headless --pw-keys keys --pw-snap snap -f KESTROVA.INI -i "$if_b" \
        ${zuser:-} >out 2>&1) &
    rpid=$!
    wait_ready '--- snap 1 ---' "$tmp/run/snap" "$tmp/run/out" "the program did not start capturing"
    if [ "$mode" = privs ]; then
        kpid=$(cat "$tmp/run/pid")
        for t in /proc/"$kpid"/task/*; do
            st=$(cat "$t/status") || continue
            echo "$st" | grep -q '^CapEff:[[:space:]]*0000000000000000$' &&
                echo "$st" | grep -q '^CapPrm:[[:space:]]*0000000000000000$' &&
                echo "$st" | grep -Eq "^Uid:[[:space:]]+$nobody[[:space:]]+$nobody[[:space:]]+$nobody[[:space:]]+$nobody\$" ||
                { echo "$st" | grep -E '^(Name|Uid|Cap)'; echo "FAIL: thread ${t##*/} kept privileges"; exit 1; }
        done
        echo "every thread of $kpid: uid $nobody, no capabilities"
        ip netns exec "$ns_a" "$frames" send "$if_a" "$tmp/frames.pcap" "$gap" || exit 1
        wait_ready '--- snap 2 ---' "$tmp/run/snap" "$tmp/run/out" "the capture was not started again"
    fi
    send_and_wait
    [ $rc -eq 0 ] || { cat "$tmp/run/out"; tail -26 "$tmp/run/snap"; echo "FAIL: exit $rc"; exit 1; }
    "$pcaptool" export "$tmp/run/pktcapt.dmp" "$tmp/got.pcap" || exit 1
    /usr/bin/python3 - "$tmp/frames.pcap" "$tmp/got.pcap" <<'PY' || exit 1
import struct, sys
def frames(path):
    data = open(path, "rb").read()
    out, off = [], 24
    while off < len(data):
        incl = struct.unpack_from("<I", data, off + 8)[0]
        out.append(data[off + 16:off + 16 + incl])
        off += 16 + incl
    return out
sent, got = frames(sys.argv[1]), frames(sys.argv[2])
if sent != got:
    sys.exit("FAIL: %d frames sent, %d in the dump, first difference at %s" % (len(sent), len(got),
             next((i for i, (a, b) in enumerate(zip(sent, got)) if a != b), min(len(sent), len(got)))))
print("PASS: %d frames in the dump, byte for byte" % len(got))
PY
    exit 0
fi

ip netns exec "$ns_b" "$recv" -i "$if_b" --expect "$tmp/frames.pcap" --timeout 20 "$@" \
    >"$tmp/recv.out" 2>&1 &
rpid=$!
wait_ready READY "$tmp/recv.out" "$tmp/recv.out" "receiver did not start"
send_and_wait
cat "$tmp/recv.out"
exit $rc

#!/bin/sh
# End-to-end reception.
#   netns_e2e.sh live   RECV FRAMES: two network namespaces joined by a veth
#                       pair made here; the known frames are sent from one end
#                       and received with -i on the other.
#   netns_e2e.sh replay RECV FRAMES: the same frames through -r on a pcap file.
#   netns_e2e.sh noperm RECV FRAMES: the receiver without CAP_NET_RAW on the
#                       veth end must refuse the driver with its cause.
# More arguments go to the receiver (--mode M, --ip).
# Exit 77 (skipped) where namespaces cannot be made. Nothing here touches the
# machine's own interfaces; everything made is removed on the way out.
mode=$1 recv=$2 frames=$3
shift 3
tmp=$(mktemp -d /tmp/netns_e2e.XXXXXX) || exit 1
ns_a=kt_snd_$$ ns_b=kt_rcv_$$ if_a=kts$$ if_b=ktr$$

cleanup() {
    [ -n "$rpid" ] && kill "$rpid" 2>/dev/null
    ip netns del "$ns_a" 2>/dev/null
    ip netns del "$ns_b" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

"$frames" write "$tmp/frames.pcap" || exit 1

if [ "$mode" = replay ]; then
    exec_out=$("$recv" -r "$tmp/frames.pcap" --expect "$tmp/frames.pcap" --timeout 20 "$@")
    rc=$?
    echo "$exec_out"
    exit $rc
fi

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null 2>&1 || skip "no ip command"
ip netns add "$ns_a" 2>/dev/null || skip "cannot create a network namespace"
ip netns add "$ns_b" 2>/dev/null || skip "cannot create a second network namespace"
for ns in "$ns_a" "$ns_b"; do
    # No IPv6: the interfaces then send nothing of their own.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 2>/dev/null
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1 2>/dev/null
done
ip link add "$if_a" netns "$ns_a" type veth peer name "$if_b" netns "$ns_b" ||
    skip "cannot create a veth pair"
# The receiving end takes the address the unicast test frames are sent to.
ip -n "$ns_b" link set "$if_b" address 02:4b:54:00:00:0b || exit 1
ip -n "$ns_a" link set "$if_a" up && ip -n "$ns_b" link set "$if_b" up || exit 1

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

ip netns exec "$ns_b" "$recv" -i "$if_b" --expect "$tmp/frames.pcap" --timeout 20 "$@" \
    >"$tmp/recv.out" 2>&1 &
rpid=$!
i=0
until grep -q READY "$tmp/recv.out" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$rpid" 2>/dev/null; then
        cat "$tmp/recv.out"; echo "receiver did not start"; exit 1
    fi
    sleep 0.1
done
ip netns exec "$ns_a" "$frames" send "$if_a" "$tmp/frames.pcap" 200 || exit 1
wait "$rpid"
rc=$?
rpid=
cat "$tmp/recv.out"
exit $rc

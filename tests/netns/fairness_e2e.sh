#!/bin/sh
# Four live devices at unequal rates, read by the real program's main loop in
# turns: one veth floods while the three others send a few thousand frames
# each; every frame of the three slower ones must be in the dump, so that no
# device is starved by a busy one.
#   fairness_e2e.sh KESTROVA SENDER SOURCE_DIR
# SENDER is bench/capture_send (frames numbered per sender). Runs as root in
# a network namespace made here (exit 77, skipped, elsewhere); everything made
# is removed on the way out.
prog=$1 send=$2 src=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/fairness_e2e.XXXXXX") || exit 1
ns=kt_fair_$$
kpid=

cleanup() {
    [ -n "$kpid" ] && kill "$kpid" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; cat "$tmp/out" 2>/dev/null; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null 2>&1 || skip "no ip command"
command -v python3 >/dev/null 2>&1 || skip "no python3"
ip netns add "$ns" 2>/dev/null || skip "cannot create a network namespace"
ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
ip netns exec "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1
for i in 0 1 2 3; do
    ip -n "$ns" link add "kfs$i" type veth peer name "kfc$i" || skip "cannot create a veth pair"
    ip -n "$ns" link set "kfs$i" up && ip -n "$ns" link set "kfc$i" up || exit 1
done

sed -e 's/^DebugLevel = .*/DebugLevel = 0/' -e 's/^DebugFile = .*/DebugFile =/' \
    "$src/etc/KESTROVA.INI" >"$tmp/KESTROVA.INI"
cp "$src/etc/DP.INI" "$tmp/"

(cd "$tmp" && exec ip netns exec "$ns" "$prog" --no-screen -f KESTROVA.INI \
    -i kfc0 -i kfc1 -i kfc2 -i kfc3 -w out.pcap >out 2>&1) &
kpid=$!
sleep 1.5
kill -0 "$kpid" 2>/dev/null || fail "the program did not start"

# Device 0 floods for two seconds; the others send at 20,000, 5,000 and 1,000
# frames a second meanwhile. Each sender's number is its seed.
ip netns exec "$ns" "$send" send kfs0 300000 600000 1 >"$tmp/s1" &
p1=$!
ip netns exec "$ns" "$send" send kfs1 20000 40000 2 >"$tmp/s2" &
p2=$!
ip netns exec "$ns" "$send" send kfs2 5000 10000 3 >"$tmp/s3" &
p3=$!
ip netns exec "$ns" "$send" send kfs3 1000 2000 4 >"$tmp/s4" &
p4=$!
wait $p1 $p2 $p3 $p4
sleep 1
kill -TERM "$kpid"
wait "$kpid"
rc=$?
kpid=
[ $rc -eq 0 ] || fail "exit $rc after SIGTERM"

# Distinct frames per sender in the capture (the sender's number is byte 10
# of the source address, the sequence number at byte 14).
python3 - "$tmp/out.pcap" >"$tmp/seen" <<'EOF' || fail "cannot read the capture"
import struct, sys
data = open(sys.argv[1], "rb").read()
at, seen = 24, {}
while at + 16 <= len(data):
    incl = struct.unpack_from("<I", data, at + 8)[0]
    frame = data[at + 16:at + 16 + incl]
    at += 16 + incl
    if len(frame) >= 18 and frame[12:14] == b"\x88\xb5":
        seen.setdefault(frame[10], set()).add(struct.unpack_from("<I", frame, 14)[0])
for sender in (1, 2, 3, 4):
    print(sender, len(seen.get(sender, ())))
EOF
cat "$tmp/seen"
for want in "2 40000" "3 10000" "4 2000"; do
    grep -qx "$want" "$tmp/seen" || fail "sender ${want% *}: not every frame captured"
done
grep -q '^1 [1-9]' "$tmp/seen" || fail "the busy device got nothing"
echo PASS

#!/bin/sh
# Live sources that fail, through the real program, in a network namespace
# with a veth pair made here (as root; exit 77, skipped, elsewhere):
#   sources_e2e.sh noperm  KESTROVA SOURCE_DIR: a scratch user without capture
#                          rights: exit 1, the cause on standard error.
#   sources_e2e.sh deleted KESTROVA SOURCE_DIR: the interface is deleted while
#                          the capture runs: its error comes up on the screen
#                          and the device reads as failed.
# Nothing here touches the machine's own interfaces; everything made (the
# namespace, the pair, the user) is removed on the way out.
mode=$1 prog=$2 src=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/sources_e2e.XXXXXX") || exit 1
ns=kt_src_$$ if_a=ktsa$$ if_b=ktsb$$ user=kt_scr$$
made_user=

cleanup() {
    [ -n "$rpid" ] && kill "$rpid" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    [ -n "$made_user" ] && userdel "$user" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null 2>&1 || skip "no ip command"
ip netns add "$ns" 2>/dev/null || skip "cannot create a network namespace"
ip -n "$ns" link add "$if_a" type veth peer name "$if_b" || skip "cannot create a veth pair"
ip -n "$ns" link set "$if_a" up && ip -n "$ns" link set "$if_b" up || exit 1

sed -e 's/^DebugLevel = .*/DebugLevel = 0/' -e 's/^DebugFile = .*/DebugFile =/' \
    "$src/etc/KESTROVA.INI" >"$tmp/KESTROVA.INI"
cp "$src/etc/DP.INI" "$tmp/"
chmod 755 "$tmp"
chmod 644 "$tmp/KESTROVA.INI" "$tmp/DP.INI"

if [ "$mode" = noperm ]; then
    command -v useradd >/dev/null 2>&1 && command -v setpriv >/dev/null 2>&1 ||
        skip "no useradd or setpriv"
    useradd --system --no-create-home --shell /usr/sbin/nologin "$user" 2>/dev/null ||
        skip "cannot add a scratch user"
    made_user=1
    mkdir "$tmp/run" && chown "$user" "$tmp/run" && cp "$tmp/KESTROVA.INI" "$tmp/DP.INI" "$tmp/run/"
    out=$(cd "$tmp/run" && ip netns exec "$ns" setpriv --reuid="$user" --regid="$user" \
          --clear-groups --inh-caps=-all "$prog" --pw-headless -f KESTROVA.INI -i "$if_b" 2>&1)
    rc=$?
    echo "$out"
    [ $rc -eq 1 ] || fail "exit $rc, wanted 1"
    echo "$out" | grep -q "^kestrova: no capture source could be opened" ||
        fail "no message on standard error"
    echo "$out" | grep -q "(live:$if_b) not loaded: capture needs root or CAP_NET_RAW" ||
        fail "the cause is not on standard error"
    echo PASS
    exit 0
fi

# deleted: the capture runs (first snapshot), the interface goes, the
# second snapshot must show the driver's error in the Errors window, brought
# up over whatever lies on it, and the device as failed.
printf '%s\n' 'until:"Max. runtime" Enter "99999999" Enter Down Enter "99999999" Enter Down' \
    'Enter "99999999" Enter Esc until:"State: running" snap' \
    'until:"capture stopped":20000 until:"sources failed":5000 wait:200 snap' \
    'Esc until:"Quit" End Enter' >"$tmp/keys"
(cd "$tmp" && ip netns exec "$ns" "$prog" --pw-headless --pw-keys keys --pw-snap snap \
    -f KESTROVA.INI -i "$if_b" >out 2>&1) &
rpid=$!
i=0
until grep -q -- '--- snap 1 ---' "$tmp/snap" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 200 ] || ! kill -0 "$rpid" 2>/dev/null; then
        cat "$tmp/out"; fail "the program did not start capturing"
    fi
    sleep 0.1
done
ip -n "$ns" link del "$if_a" || fail "cannot delete the veth pair"
wait "$rpid"
rc=$?
rpid=
second=$(sed -n '/--- snap 2 ---/,/--- snap 3 ---/p' "$tmp/snap")
[ $rc -eq 0 ] || { cat "$tmp/out"; tail -26 "$tmp/snap"; fail "exit $rc"; }
echo "$second"
echo "$second" | grep -q "│5: Critical: Packet driver 0x60: $if_b: capture stopped" ||
    fail "the driver's error is not in the Errors window"
echo "$second" | grep -q "live:$if_b failed" || fail "the device does not read as failed"
echo "$second" | grep -q "State: stopped, sources failed" || fail "the capture did not stop"
echo "$second" | grep -q "F3=Errors (1 new)" || fail "no unread mark on the key-help line"
echo PASS

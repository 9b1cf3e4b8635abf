#!/usr/bin/env bash
# Paced replay: Kestrova replays a file of mixed frames at a fixed rate
# (-r FILE,rate=N) into a dump file; the rate achieved is read from the time
# stamps of the first and last frame in the dump (exported with kestrova-pcap,
# read with tcpdump -tt) and set beside the rate asked for. Then the same
# frames at their recorded pace, restamped as bursts of 1,000 frames 1 us
# apart with 3 ms between bursts: every frame must arrive, over the recorded span.
#   usage: bench/replay_pace.sh [path/to/kestrova]   RATES="100000 200000 400000"  FRAMES=200000  CORES=13-14
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/release/main/kestrova}
build=${BUILD:-$root/build/release}
frames=${FRAMES:-200000}
cores=${CORES:-13-14}
command -v tcpdump >/dev/null || { echo "needs tcpdump" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
work=$(mktemp -d /dev/shm/kestrova-pace.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
cp "$root/etc/KESTROVA.INI" "$root/etc/DP.INI" .
"$build/tests/netns/netns_frames" many in.pcap "$frames" mixed >/dev/null
printf '%s\n' 'until:"Max. runtime":20000 Down Enter "999999999" Enter Down Enter "999999" Enter Esc' \
    'until:"replay finished":600000' >keys
for rate in ${RATES:-100000 200000 400000}; do
    rm -f out*.dmp out.pcap
    taskset -c "$cores" "$bin" -f KESTROVA.INI --pw-headless --pw-keys keys -r "in.pcap,rate=$rate" \
        -w out.dmp -C 1000 >/dev/null 2>&1
    "$build/tools/kestrova-pcap" export out-00001.dmp out.pcap >/dev/null 2>&1
    tcpdump -r out.pcap -tt -n 2>/dev/null | awk -v r="$rate" 'NR == 1 { f = $1 } { l = $1; n++ }
        END { printf "rate=%d: %d frames over %.4f s, %.0f frames/s (%+.2f %%)\n", r, n, l - f,
              (n - 1) / (l - f), 100 * ((n - 1) / (l - f) - r) / r }'
done
# The recorded pace: the same frames restamped in bursts.
python3 - in.pcap burst.pcap <<'PY'
import struct, sys
src = open(sys.argv[1], "rb").read()
out, at, i, t = bytearray(src[:24]), 24, 0, 0
while at + 16 <= len(src):
    _, _, cap, length = struct.unpack_from("<IIII", src, at)
    t += 1 if i % 1000 else 3000
    out += struct.pack("<IIII", 1700000000 + t // 1000000, t % 1000000, cap, length)
    out += src[at + 16:at + 16 + cap]
    at, i = at + 16 + cap, i + 1
open(sys.argv[2], "wb").write(out)
PY
rm -f out*.dmp out.pcap
taskset -c "$cores" "$bin" -f KESTROVA.INI --pw-headless --pw-keys keys -r burst.pcap -w out.dmp -C 1000 \
    >/dev/null 2>&1
"$build/tools/kestrova-pcap" export out-00001.dmp out.pcap >/dev/null 2>&1
want=$(tcpdump -r burst.pcap -tt -n 2>/dev/null | awk 'NR == 1 { f = $1 } { l = $1 } END { printf "%.6f", l - f }')
tcpdump -r out.pcap -tt -n 2>/dev/null | awk -v w="$want" -v all="$frames" 'NR == 1 { f = $1 } { l = $1; n++ }
    END { printf "recorded pace, bursts: %d of %d frames over %.4f s, recorded %.4f s (%+.2f %%)\n", n, all,
          l - f, w, 100 * ((l - f) - w) / w }'

#!/bin/sh
# Highest replay rate (file:...,rate=N) at which the dispatcher, with the
# default pools and a recording application, misses no frame: for 60-byte
# frames and for mixed sizes (60..1514). Each rate must pass twice in a row.
# Measured twice: with a main loop that sleeps on the wake-up descriptor when
# the queue is empty, as the program's key wait does, and with one that keeps
# turning (--spin), which shows what the receive path itself holds.
#   bench/replay_rate.sh [BUILD_DIR]     (default: build)
# The figures depend on the machine and on its load at the time.
build=${1:-build}
recv=$build/tests/netns/netns_recv
frames=$build/tests/netns/netns_frames
[ -x "$recv" ] && [ -x "$frames" ] || { echo "build netns_recv and netns_frames first"; exit 1; }
tmp=$(mktemp -d /tmp/replay_rate.XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT INT TERM

"$frames" many "$tmp/f60.pcap" 200000 60 || exit 1
"$frames" many "$tmp/mixed.pcap" 100000 mixed || exit 1

# passes FILE RATE: 0 when no frame was missed (twice); sets the achieved rate.
passes() {
    for try in 1 2; do
        out=$("$recv" -r "$1,rate=$2" --expect "$1" --timeout 120 $spin) || return 1
    done
    achieved=$(echo "$out" | sed -n 's/^delivered at \([0-9]*\) frames.*/\1/p')
    return 0
}

for spin in "" --spin; do
for set in f60 mixed; do
    file=$tmp/$set.pcap
    good=0 bad=0 rate=25000 best=
    while [ $rate -le 16000000 ]; do
        if passes "$file" $rate; then good=$rate best=$achieved; rate=$((rate * 2)); else bad=$rate; break; fi
    done
    if [ $bad -ne 0 ] && [ $good -ne 0 ]; then
        for step in 1 2 3 4; do
            mid=$(((good + bad) / 2))
            if passes "$file" $mid; then good=$mid best=$achieved; else bad=$mid; fi
        done
    fi
    label="60-byte frames"; [ $set = mixed ] && label="mixed frames (60..1514 bytes)"
    if [ -n "$spin" ]; then label="$label, loop turning"; else label="$label, loop sleeping when idle"; fi
    if [ $good -eq 0 ]; then
        echo "$label: frames missed even at $rate frames/s"
    elif [ $bad -eq 0 ]; then
        echo "$label: no frame missed at any rate up to rate=$good (the replay tops out at ${best:-?} frames/s)"
    else
        echo "$label: no frame missed up to rate=$good (delivered at ${best:-?} frames/s)${bad:+, misses at rate=$bad}"
    fi
done
done

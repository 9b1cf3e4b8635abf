#!/usr/bin/env bash
# Starts the monitor on the shipped configuration, in the work folder run/
# (dump, filter and log files land there). Live capture needs root or
# CAP_NET_RAW; extra arguments go to the program (for example -r FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
[ -x build/release/main/kestrova ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "note: not root; live capture needs root or CAP_NET_RAW (replays with -r FILE do not)" >&2
  sleep 1
fi
mkdir -p run
cd run
INIT="$top/etc" exec "$top/build/release/main/kestrova" -f "$top/etc/KESTROVA.INI" "$@"

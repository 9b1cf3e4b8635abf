#!/usr/bin/env bash
# Starts the monitor on the shipped configuration, in the work folder run/
# (dump, filter and log files land there). Live capture needs root or
# CAP_NET_RAW; extra arguments go to the program (for example -r FILE).
# File names given relative to the caller's folder still name the same files.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
top=$PWD
[ -x build/release/main/kestrova ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "note: not root; live capture needs root or CAP_NET_RAW (replays with -r FILE do not)" >&2
  sleep 1
fi
# A file argument of -r, -w or -f that is relative is made absolute, as the
# program runs in run/; "-" (standard input or output) stays as it is.
absolute() { case "$1" in /*|-|'') printf '%s' "$1" ;; *) printf '%s/%s' "$here" "$1" ;; esac; }
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -r|-w|-f) args+=("$1"); shift; [ $# -gt 0 ] && { args+=("$(absolute "$1")"); shift; } ;;
    -r?*|-w?*|-f?*) args+=("${1:0:2}$(absolute "${1:2}")"); shift ;;
    --) args+=("$@"); break ;;
    *) args+=("$1"); shift ;;
  esac
done
mkdir -p run
cd run
INIT="$top/etc" exec "$top/build/release/main/kestrova" -f "$top/etc/KESTROVA.INI" "${args[@]}"

#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed programs.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kestrova bin/kestrova-pcap share/man/man1/kestrova.1 share/man/man1/kestrova-pcap.1 \
         etc/kestrova/KESTROVA.INI share/kestrova/DP.INI; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
"$prefix/bin/kestrova" --version | grep -q '^kestrova [0-9]'
"$prefix/bin/kestrova" --help | grep -q -- '-r FILE'
set +e
"$prefix/bin/kestrova-pcap" >/dev/null 2>&1
rc=$?
set -e
[ "$rc" -eq 2 ] || { echo "kestrova-pcap without arguments gave $rc"; exit 1; }
grep -q 'kestrova-pcap' "$prefix/share/man/man1/kestrova.1"
echo "install ok"

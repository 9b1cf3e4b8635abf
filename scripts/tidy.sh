#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the product's sources, not
# the tests, benchmarks or fuzz targets, in parallel, with the
# compile_commands.json of a build (build/release unless named). Prints each
# finding once and fails when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json" >&2; exit 2; }
root=$(pwd)
dirs='(apps|NPD|platform|log|memory|FUTIL|main|tools)'
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -p "$build" -j "$(nproc)" -quiet "^$root/$dirs/" >"$log" 2>&1 || status=$?
# A header's finding comes once per file that includes it: shown once.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): ' | sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings" | sed "s|^$root/||"
  echo "tidy: $(echo "$findings" | wc -l) findings" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -vE '^(clang-tidy|[0-9]+ warnings)' | head -40 >&2
  echo "tidy: clang-tidy failed" >&2
  exit 1
fi
echo "tidy: clean ($(grep -cE '"file": "'"$root/$dirs/" "$build/compile_commands.json") files)"

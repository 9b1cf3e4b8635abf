#!/usr/bin/env bash
# Builds and runs every test: plain, under ASan+UBSan and under TSan, then
# builds the fuzz targets and gives each a short run over its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for variant in release asan tsan; do
  echo "=== $variant ==="
  scripts/build.sh "$variant"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  ctest --test-dir "build/$variant" --output-on-failure -j"$jobs" --timeout 300
done
echo "=== fuzz ==="
scripts/build.sh fuzz
for f in build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=tests/fuzz/corpus/${name#fuzz_}
  mkdir -p "$corpus"
  "$f" -runs=20000 -max_total_time=20 "$corpus" >/dev/null 2>"build/fuzz/$name.log" \
    || { cat "build/fuzz/$name.log"; exit 1; }
  echo "$name: ok"
done

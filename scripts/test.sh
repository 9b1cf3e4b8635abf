#!/usr/bin/env bash
# Checks the formatting, then builds and runs every test: plain (with
# clang-tidy over the product's sources), under ASan+UBSan and under TSan, then
# builds the fuzz targets and gives each a short run over its corpus and one
# run of every input in its regression folder (tests/fuzz/regressions/NAME).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
passed=0
failed=0
# Every C++ file as the tree's .clang-format has it: a file clang-format
# would change fails the run before anything is built.
echo "=== format ==="
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.h'
else
  find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 clang-format --dry-run --Werror
for variant in release asan tsan; do
  echo "=== $variant ==="
  scripts/build.sh "$variant"
  # clang-tidy over the product's sources, once, with the release build's
  # compile commands.
  if [ "$variant" = release ]; then
    echo "=== tidy ==="
    scripts/tidy.sh build/release
  fi
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  ctest --test-dir "build/$variant" --output-on-failure -j"$jobs" --timeout 300 \
    | tee "build/$variant/ctest.log"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "build/$variant/ctest.log" | tail -1)
  total=$(echo "$summary" | sed -E 's/.* out of ([0-9]+).*/\1/')
  bad=$(echo "$summary" | sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/')
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done
# A user's plain Release build, with either compiler, must build without a
# warning (-O3 raises some that the other variants do not).
for variant in plain-gcc plain-clang; do
  echo "=== $variant ==="
  scripts/build.sh "$variant"
done
echo "=== fuzz ==="
scripts/build.sh fuzz
# Each target starts from its seed corpus; what it finds goes to a scratch
# folder, never into the source tree.
for f in build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  seeds=tests/fuzz/corpus/${name#fuzz_}
  work=build/fuzz/corpus/${name#fuzz_}
  rm -rf "$work" && mkdir -p "$work"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  (cd build/fuzz && "../../$f" -runs=20000 -max_total_time=20 "corpus/${name#fuzz_}" \
      >/dev/null 2>"$name.log") || { cat "build/fuzz/$name.log"; exit 1; }
  # Every input a campaign found and a fix mended, run once each, from a
  # scratch copy: a fault that comes back fails here.
  found=tests/fuzz/regressions/${name#fuzz_}
  if [ -d "$found" ]; then
    again=build/fuzz/regressions/${name#fuzz_}
    rm -rf "$again" && mkdir -p "$again" && cp -r "$found"/. "$again"/
    (cd build/fuzz && "../../$f" -runs=0 "regressions/${name#fuzz_}" \
        >/dev/null 2>"$name.regressions.log") || { cat "build/fuzz/$name.regressions.log"; exit 1; }
  fi
  echo "$name: ok"
done
fuzzed=$(ls build/fuzz/tests/fuzz/ | grep -c '^fuzz_' || true)
echo "fuzz targets run: $fuzzed"
echo "tests: $passed passed, $failed failed"

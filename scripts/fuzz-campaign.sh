#!/usr/bin/env bash
# Runs every fuzz target at once for SECONDS each (default 600), each from its
# seed corpus and then on what earlier campaigns found, and prints per target
# the executions, the coverage reached and the findings (crash inputs, kept in
# build/fuzz/campaign/NAME/). A target that stops on a finding is started
# again until its time is up. Builds the fuzz variant first unless --no-build.
#   scripts/fuzz-campaign.sh [--no-build] [SECONDS] [TARGET...]
# Run it at low priority on chosen cores, e.g. taskset -c 0-7 nice -n 19 ...
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
if [ "${1:-}" = "--no-build" ]; then build=0; shift; fi
seconds=${1:-600}
shift || true
[ "$build" -eq 0 ] || scripts/build.sh fuzz >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in build/fuzz/tests/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
out=build/fuzz/campaign
mkdir -p "$out"

# One target: runs (again after each finding) until its time is up.
campaign() {
  local name=$1 short=${1#fuzz_} dir=$out/${1#fuzz_}
  mkdir -p "$dir/corpus" "$dir/findings"
  [ -d "tests/fuzz/corpus/$short" ] && cp -rn "tests/fuzz/corpus/$short"/. "$dir/corpus/"
  [ -d "tests/fuzz/regressions/$short" ] && cp -rn "tests/fuzz/regressions/$short"/. "$dir/corpus/"
  : >"$dir/log"
  local end=$(( $(date +%s) + seconds )) left
  while left=$(( end - $(date +%s) )); [ "$left" -gt 0 ]; do
    "build/fuzz/tests/fuzz/$name" -max_total_time="$left" -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$dir/findings/" "$dir/corpus" >>"$dir/log" 2>&1 || true
  done
}

for t in "${targets[@]}"; do campaign "$t" & done
wait

printf '%-16s %14s %8s %8s %8s  %s\n' target executions cov ft corpus findings
for t in "${targets[@]}"; do
  dir=$out/${t#fuzz_}
  execs=$( (grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/log" || true) |
    awk '{s += $2} END {print s + 0}')
  last=$( (grep -E '^#[0-9]+.*cov: ' "$dir/log" || true) | tail -1)
  cov=$(echo "$last" | sed -nE 's/.*cov: ([0-9]+).*/\1/p')
  ft=$(echo "$last" | sed -nE 's/.*ft: ([0-9]+).*/\1/p')
  corpus=$(find "$dir/corpus" -type f | wc -l)
  findings=$(find "$dir/findings" -type f | wc -l)
  printf '%-16s %14s %8s %8s %8s  %s\n' "$t" "$execs" "${cov:-?}" "${ft:-?}" "$corpus" "$findings"
  grep -hE '^SUMMARY: ' "$dir/log" | sort | uniq -c | sed 's/^/    /' || true
done

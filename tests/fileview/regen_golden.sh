#!/usr/bin/env bash
# Rewrites the golden screens of the viewer from the current build; review
# the diff of tests/fileview/fixtures/golden/ and cases/ before committing it.
# Usage: tests/fileview/regen_golden.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
cmake --build "$build" --target fileview_test
KESTROVA_SOURCE_DIR=$root KESTROVA_REGEN_GOLDEN=1 \
  "$build/tests/fileview/fileview_test" --gtest_filter='Fixtures/FvGolden.*:Cases/FvGoldenCases.*'
git -C "$root" diff --stat -- tests/fileview/fixtures/golden tests/fileview/fixtures/cases

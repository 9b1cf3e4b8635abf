#!/usr/bin/env bash
# Writes the golden files of the end-to-end tests anew from their runs.
#   tests/e2e/regenerate.sh BUILD_FOLDER [CTEST_NAME_REGEX]
# Look at `git diff tests` before committing the result.
set -euo pipefail
build=${1:?usage: regenerate.sh BUILD_FOLDER [CTEST_NAME_REGEX]}
KESTROVA_E2E_REGENERATE=1 ctest --test-dir "$build" -R "${2:-^e2e_}" --output-on-failure
git -C "$(dirname "$0")" diff --stat -- .. || true

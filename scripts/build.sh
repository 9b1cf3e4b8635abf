#!/usr/bin/env bash
# Builds one variant into build/<variant>: release (default), asan, tsan or fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-release}
case "$variant" in
  release) args=() ;;
  asan) args=(-DKESTROVA_SANITIZE=address -DKESTROVA_BENCH=OFF) ;;
  tsan) args=(-DKESTROVA_SANITIZE=thread -DKESTROVA_BENCH=OFF) ;;
  fuzz) args=(-DKESTROVA_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTROVA_BENCH=OFF) ;;
  *) echo "usage: $0 [release|asan|tsan|fuzz]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$variant" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$variant" -j"$(nproc)"

#!/usr/bin/env bash
# Builds one variant into build/<variant>: release (default), asan, tsan, fuzz,
# or plain-gcc / plain-clang (the Release build type a user's plain build gets,
# checked here for warnings). Warnings are errors in every variant.
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-release}
case "$variant" in
  release) args=() ;;
  plain-gcc) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  plain-clang) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  asan) args=(-DKESTROVA_SANITIZE=address -DKESTROVA_BENCH=OFF) ;;
  tsan) args=(-DKESTROVA_SANITIZE=thread -DKESTROVA_BENCH=OFF) ;;
  fuzz) args=(-DKESTROVA_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTROVA_BENCH=OFF) ;;
  *) echo "usage: $0 [release|asan|tsan|fuzz|plain-gcc|plain-clang]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$variant" -G Ninja -DKESTROVA_WERROR=ON "${args[@]}" >/dev/null
cmake --build "build/$variant" -j"$(nproc)"

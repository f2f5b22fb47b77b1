#!/usr/bin/env bash
# Set-up plus the builds: the Windows build (build/win) and, with "all", the native sanitizer
# build (build/native) and the fuzz build (build/fuzz).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
bash tools/setup.sh
jobs=$(nproc)
cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/win -j"$jobs"
if [ "${1:-}" = all ]; then
  cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZE=ON >/dev/null
  cmake --build build/native -j"$jobs"
  cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVELK_SANITIZE=OFF -DVELK_FUZZ=ON >/dev/null
  cmake --build build/fuzz -j"$jobs"
fi

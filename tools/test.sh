#!/usr/bin/env bash
# Set-up, all builds, then every test: native sanitizer tests, bounded fuzz runs, and the
# Windows tests under Wine last (their ctest summary closes the output).
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
bash tools/build.sh all || exit 1
jobs=$(nproc)
status=0
rm -rf build/win/testrun build/native/testrun
echo "== native tests (AddressSanitizer, UBSan)"
(cd build/native && ctest -j"$jobs" --output-on-failure) || status=1
echo "== fuzz runs"
(cd build/fuzz && ctest -j"$jobs" --output-on-failure -L fuzz) || status=1
echo "== Windows tests under Wine"
(cd build/win && ctest -j"$jobs" --output-on-failure --timeout 300) || status=1
exit $status

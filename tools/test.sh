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
if ! (cd build/win && ctest -j"$jobs" --output-on-failure --timeout 300); then
  # A sound-engine test has failed once in a busy run of all programs and passed when run
  # again; what failed runs once more, a few at a time, and only a second failure counts.
  # Both runs stay in the output.
  echo "== Windows tests that failed, once more"
  (cd build/win && ctest -j4 --rerun-failed --output-on-failure --timeout 300) || status=1
fi
exit $status

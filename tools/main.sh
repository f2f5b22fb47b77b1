#!/usr/bin/env bash
# Set-up, the Windows build, then the main job under Wine.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
bash tools/build.sh
out=$repo/build/main-run
rm -rf "$out"
VELK_CWD=$out tools/wine-run.sh build/win/bin/velk_smoke.exe

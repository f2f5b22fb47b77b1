#!/usr/bin/env bash
# Set-up, the Windows build, then the main job under Wine: the simulated platform
# (velk_platform.exe, 127.0.0.1 only) in the background and the sample viewer (velk_viewer.exe)
# against it: connect, login, tree, a few seconds of one camera, the last picture as a BMP.
# Exits non-zero when no picture arrived.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
bash tools/build.sh

out=$repo/build/main-run
rm -rf "$out"
mkdir -p "$out/platform" "$out/viewer"
bin=build/win/bin

# Deployment settings, the same for the platform and the viewer (README, "Deployment settings").
# The values below are the demo's own; a deployment sets its own in the environment.
export VELK_STREAM_OPEN_KEY=${VELK_STREAM_OPEN_KEY:-27182}
export BRANNOCK_ACCESS_TEXT=${BRANNOCK_ACCESS_TEXT:-velk-demo.access}
export VELK_CODEC_ACCESS_TEXT=${VELK_CODEC_ACCESS_TEXT:-$BRANNOCK_ACCESS_TEXT}
seconds=${VELK_MAIN_SECONDS:-5}

# The platform ends when the stop file appears (or after 300 s); the trap makes sure it does.
VELK_CWD=$out/platform tools/wine-run.sh "$bin/velk_platform.exe" --port-file ports.txt \
  --stop-file stop --max-seconds 300 >"$out/platform/platform.log" 2>&1 &
platform_pid=$!
stop_platform() {
  touch "$out/platform/stop"
  for _ in $(seq 100); do kill -0 "$platform_pid" 2>/dev/null || break; sleep 0.1; done
}
trap stop_platform EXIT

for _ in $(seq 1200); do
  [ -f "$out/platform/ports.txt" ] && break
  kill -0 "$platform_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -f "$out/platform/ports.txt" ]; then
  echo "main: the platform did not start" >&2
  cat "$out/platform/platform.log" >&2
  exit 1
fi
master_port=$(sed -n 's/^master=//p' "$out/platform/ports.txt")
cat "$out/platform/platform.log"

set +e
VELK_CWD=$out/viewer tools/wine-run.sh "$bin/velk_viewer.exe" --master 127.0.0.1 --port "$master_port" \
  --user demo --password demo --seconds "$seconds" --bmp last_frame.bmp
rc=$?
set -e

stop_platform
trap - EXIT
sed -n '3,$p' "$out/platform/platform.log"
if [ $rc -eq 0 ]; then
  echo "main: last frame in $out/viewer/last_frame.bmp, SDK log in $out/viewer/LOG/Quellor.log"
else
  echo "main: the viewer failed (exit $rc); SDK log in $out/viewer/LOG/Quellor.log" >&2
fi
exit $rc

#!/usr/bin/env bash
# Set-up, the Windows build, then the main job under Wine: the simulated platform
# (velk_platform.exe, 127.0.0.1 only) in the background and the sample viewer (velk_viewer.exe)
# against it: connect, login, tree, a few seconds of one camera, the last picture as a BMP; then
# both host plug-ins in the demo host: Ostrel_VELK on the same platform, Ostrel_DH on the
# simulated DVR. Exits non-zero when any of them got no picture.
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

# The platform plug-in in the demo host (ostrel_host.exe, tools/host/): one video source on the
# camera "cam-0001" of the same platform, its pictures handed to the host's frame callback.
mkdir -p "$out/velk-host"
cat >"$out/velk-host/camera.xml" <<XML
<?xml version="1.0" encoding="UTF-8" ?>
<config>
    <SrvIP>127.0.0.1</SrvIP>
    <SrvPort>$master_port</SrvPort>
    <UserName>demo</UserName>
    <Password>demo</Password>
    <CameraID>cam-0001</CameraID>
    <CameraParentNodeID>11</CameraParentNodeID>
    <CameraPath>
        <Node>1</Node>
        <Node>11</Node>
    </CameraPath>
</config>
XML
echo "main: Ostrel_VELK in the demo host"
VELK_CWD=$out/velk-host tools/wine-run.sh "$bin/ostrel_host.exe" "Z:$repo/$bin/Ostrel_VELK.dll" camera.xml "$seconds"
rc_velk=$?
set -e

stop_platform
trap - EXIT
sed -n '3,$p' "$out/platform/platform.log"

# The DVR plug-in in the demo host against the simulated DVR (dvr_sim.exe, tools/dvrsim/),
# through our dhnetsdk.dll and dhplay.dll. The DVR's demo account is set here like the other
# demo settings.
export DVR_SIM_USER=${DVR_SIM_USER:-admin} DVR_SIM_PASSWORD=${DVR_SIM_PASSWORD:-dvr-demo}
mkdir -p "$out/dvr" "$out/dh-host"
VELK_CWD=$out/dvr tools/wine-run.sh "$bin/dvr_sim.exe" 0 4 $((seconds + 60)) >"$out/dvr/dvr.log" 2>&1 &
dvr_pid=$!
trap 'kill $dvr_pid 2>/dev/null || true' EXIT
dvr_port=
for _ in $(seq 600); do
  dvr_port=$(sed -n 's/^dvr_sim: listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out/dvr/dvr.log")
  [ -n "$dvr_port" ] && break
  kill -0 "$dvr_pid" 2>/dev/null || break
  sleep 0.1
done
rc_dh=1
if [ -n "$dvr_port" ]; then
  cat "$out/dvr/dvr.log"
  cat >"$out/dh-host/dvr.xml" <<XML
<?xml version="1.0" encoding="UTF-8" ?>
<config>
<DvrName>demo DVR</DvrName>
<DvrIP>127.0.0.1</DvrIP>
<DvrPort>$dvr_port</DvrPort>
<UserName>$DVR_SIM_USER</UserName>
<Password>$DVR_SIM_PASSWORD</Password>
<Channel>1</Channel>
<NetStatus>1</NetStatus>
</config>
XML
  echo "main: Ostrel_DH in the demo host"
  set +e
  VELK_CWD=$out/dh-host tools/wine-run.sh "$bin/ostrel_host.exe" "Z:$repo/$bin/Ostrel_DH.dll" dvr.xml "$seconds"
  rc_dh=$?
  set -e
else
  echo "main: the simulated DVR did not start" >&2
  cat "$out/dvr/dvr.log" >&2
fi
kill "$dvr_pid" 2>/dev/null || true
trap - EXIT

if [ $rc -eq 0 ]; then
  echo "main: last frame in $out/viewer/last_frame.bmp, SDK log in $out/viewer/LOG/Quellor.log"
else
  echo "main: the viewer failed (exit $rc); SDK log in $out/viewer/LOG/Quellor.log" >&2
fi
[ $rc_velk -eq 0 ] || echo "main: Ostrel_VELK delivered no frame (exit $rc_velk)" >&2
[ $rc_dh -eq 0 ] || echo "main: Ostrel_DH delivered no frame (exit $rc_dh)" >&2
[ $rc -eq 0 ] && [ $rc_velk -eq 0 ] && [ $rc_dh -eq 0 ]

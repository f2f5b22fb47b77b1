#!/usr/bin/env bash
# Runs a Windows program of the build under Wine the way the tests need it:
#  - its own Wine prefix inside the build tree (made on first use), no debug chatter;
#  - a HOME whose .asoundrc gives ALSA null devices, so waveIn/waveOut open without a sound card;
#  - an Xvfb display for windows and dialogs (started once, shared);
#  - the GB2312 ANSI code page (zh_CN locale);
#  - a fresh working folder per run (the SDK writes LOG/ below it), unless VELK_CWD is set.
# Usage: wine-run.sh <program.exe> [arguments...]
set -u
exe=$(readlink -f "$1"); shift
bindir=$(dirname "$exe")
build=${VELK_BUILD_DIR:-$(dirname "$bindir")}
export WINEPREFIX=${VELK_WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
{ export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8; } 2>/dev/null
export HOME=$build/test-home
mkdir -p "$HOME"
if [ ! -f "$HOME/.asoundrc" ]; then
  cat > "$HOME/.asoundrc" <<'ASOUND'
pcm.!default { type asym playback.pcm "nullout" capture.pcm "nullin" }
pcm.nullout { type null }
pcm.nullin { type null }
ctl.!default { type hw card 0 }
ASOUND
fi
# The variables a test program declares in its CMake list (one NAME=value a line).
if [ -n "${VELK_TEST_ENV_FILE:-}" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in *=*) export "${line%%=*}=${line#*=}" ;; esac
  done < "$VELK_TEST_ENV_FILE"
fi
# A test may name its own, complete ALSA configuration in VELK_ASOUNDRC (for example devices
# backed by files in the working folder); ALSA then reads it instead of the default files.
if [ -n "${VELK_ASOUNDRC:-}" ]; then
  export ALSA_CONFIG_PATH=$VELK_ASOUNDRC
fi

# One Xvfb for all test runs on this machine. A server counts as running only when the process
# named in its lock file is alive: a machine that was stopped may keep the socket and the lock
# file of a server that no longer exists, and programs would then find no display at all.
disp=${VELK_DISPLAY_NUM:-77}
export DISPLAY=:$disp
x_alive() {
  local pid
  [ -S /tmp/.X11-unix/X$disp ] || return 1
  pid=$(tr -dc '0-9' < /tmp/.X$disp-lock 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}
if ! x_alive; then
  (
    flock 9
    if ! x_alive; then
      rm -f /tmp/.X11-unix/X$disp /tmp/.X$disp-lock
      setsid Xvfb ":$disp" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 9>&- &
      for _ in $(seq 200); do x_alive && break; sleep 0.1; done
    fi
  ) 9>/tmp/velk-xvfb-$disp.lock
fi

# Make the prefix once and completely; concurrent first runs wait for the one that makes it.
# Wine registers the sound devices in the prefix on their first use, and programs that start at
# once in a new prefix would each register the same device under a name of their own: one of
# them then finds its device absent and cannot open it for as long as it runs. So a program of
# ours opens and closes each wave device once, alone, with the default devices of our
# .asoundrc (playback and capture), before any other program starts.
prepare=$build/bin/velk_wave_prepare.exe
if [ ! -f "$WINEPREFIX/.velk-ready" ]; then
  if [ ! -f "$prepare" ]; then
    echo "wine-run.sh: $prepare is missing; build the target velk_wave_prepare first" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.velk-ready" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
      (
        unset ALSA_CONFIG_PATH
        prepdir=$(mktemp -d)
        cd "$prepdir" && wine "$prepare" </dev/null >/dev/null 2>"$prepdir/err"
        rc=$?
        wineserver -w
        if [ $rc -ne 0 ]; then
          grep -v -e "cannot find card '0'" -e '^ALSA lib' "$prepdir/err" >&2
          rm -rf "$prepdir"
          exit 1
        fi
        rm -rf "$prepdir"
      ) || { echo "wine-run.sh: the wave devices of $WINEPREFIX could not be prepared" >&2; exit 1; }
      touch "$WINEPREFIX/.velk-ready"
    fi
  ) 9>"$WINEPREFIX.lock" || exit 1
fi

# Start the prefix's wineserver ourselves, detached from this run's output: a wineserver that a
# program starts inherits its stdout and stderr, and whoever reads them (ctest) would then wait
# until the server exits. A second start while one runs fails harmlessly.
wineserver -p10 </dev/null >/dev/null 2>&1 || true

if [ -z "${VELK_CWD:-}" ]; then
  mkdir -p "$build/testrun"
  VELK_CWD=$(mktemp -d "$build/testrun/run.XXXXXX")
fi
mkdir -p "$VELK_CWD"
cd "$VELK_CWD" || exit 1
alsa_filter() { grep -v -e "cannot find card '0'" -e '^ALSA lib'; }
if [ -p /dev/stdout ] || [ -p /dev/stderr ]; then
  # Whoever reads our output through a pipe (ctest) waits until every holder of the pipe has
  # closed it. Wine's own background processes that a program may start (services, device host,
  # desktop) would inherit it and keep the reader waiting long after the program ended, so the
  # program writes to files that are passed on when it has exited.
  mkdir -p "$build/testrun"
  out=$(mktemp "$build/testrun/stdout.XXXXXX") err=$(mktemp "$build/testrun/stderr.XXXXXX")
  wine "$exe" "$@" >"$out" 2>"$err"
  rc=$?
  cat "$out"
  alsa_filter <"$err" >&2
  rm -f "$out" "$err"
  exit $rc
fi
exec wine "$exe" "$@" 2> >(alsa_filter >&2)

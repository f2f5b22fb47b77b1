#!/usr/bin/env bash
# Runs the given test program's resolver and connect cases on a machine whose only network
# interface is loopback: a fresh network namespace with just "lo" up, and a Wine prefix of its
# own (so that its wineserver, which makes the sockets, lives in that namespace too).
# Exits 77 (skipped) where network namespaces cannot be made.
# Usage: loopback_only.sh <wine-run.sh> <test.exe> <gtest filter>
set -u
runner=$1 exe=$2 filter=$3
unshare -n true 2>/dev/null || { echo "no network namespaces here: skipped"; exit 77; }
build=$(dirname "$(dirname "$(readlink -f "$exe")")")
export VELK_WINEPREFIX=$build/wineprefix-loopback
# Make the prefix out here (first use only), then end its wineserver so that the run below starts
# a new one inside the namespace.
if [ ! -f "$VELK_WINEPREFIX/.velk-ready" ]; then
  "$runner" "$exe" --gtest_list_tests >/dev/null 2>&1
fi
WINEPREFIX=$VELK_WINEPREFIX wineserver -k 2>/dev/null
WINEPREFIX=$VELK_WINEPREFIX wineserver -w 2>/dev/null
exec unshare -n bash -c '
  ip link set lo up || exit 1
  echo "interfaces:"; ip -o addr show | awk "{print \"  \" \$2, \$4}"
  ip -o addr show | awk "{print \$2}" | grep -qv "^lo$" && { echo "more than loopback"; exit 1; }
  exec "$0" "$1" --gtest_filter="$2"' "$runner" "$exe" "$filter"

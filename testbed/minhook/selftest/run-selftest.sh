#!/usr/bin/env bash
# Runs standin_selftest.exe under Wine in a scratch directory: <windows bin/>
# <wine prefix> <scratch dir>. Wine's output goes to files (its background
# processes would hold a pipe open); the checks' lines are shown afterwards.
set -uo pipefail
bin="$1"; prefix="$2"; work="$3"
. "$(dirname "$0")/../../../scripts/wine-paths.sh"
WINE="$QM_WINE"
for f in standin_selftest.exe MinHook.x64.dll; do
  [ -f "$bin/$f" ] || { echo "missing $bin/$f: build the Windows tree first" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
cp "$bin/standin_selftest.exe" "$bin/MinHook.x64.dll" "$work/"
cd "$work"
WINEPREFIX="$prefix" WINEDEBUG=-all timeout 120 "$WINE" standin_selftest.exe \
  >selftest.out 2>selftest.err </dev/null
rc=$?
cat selftest.out
[ -s selftest.err ] && { echo "-- stderr:"; cat selftest.err; }
exit $rc

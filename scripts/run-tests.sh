#!/usr/bin/env bash
# make test: each tree's tests through ctest, the native tree (unit
# tests, fuzz-corpus replays, the Wine end-to-end cases) first, then ASan+UBSan
# and TSan. Each tree's full ctest output is kept in <tree>/ctest.log; the
# terminal gets one line per tree and, for a tree with failures, the failed
# tests' output in full. VERBOSE=1 (make test V=1) streams the whole log.
#
#   scripts/run-tests.sh <build root> [jobs] [verbose]
# What CTest cannot do stays here: ending an interrupted run with every test
# it started, the Wine server of the end-to-end fixture included.
set -uo pipefail
B="$1"; JOBS="${2:-2}"; VERBOSE="${3:-${VERBOSE:-0}}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

stop_wine() {
  [ -d "$B/native/wine/prefix" ] && bash "$ROOT/tests/e2e/wine-fixture.sh" cleanup "$B/native/wine" >/dev/null 2>&1 </dev/null
  return 0
}
# ctest runs in a process group of its own: an interrupted run ends it with
# every test it started, which ctest alone would leave running.
ctest_pid=""
stop_ctest() {
  [ -n "$ctest_pid" ] && { kill -TERM -- "-$ctest_pid" 2>/dev/null || kill -TERM "$ctest_pid" 2>/dev/null; }
  exit 130
}
trap stop_wine EXIT
trap stop_ctest INT TERM

# A failed run's log without the lines of tests that passed: what is left is
# each failed test's status line and output, and ctest's closing list.
failures() {
  grep -vE '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$' "$1"
}

rc=0
summary=()
run() {
  local tree="$1" dir="$B/$1"
  local log="$dir/ctest.log"
  echo "== ctest: $tree (log $log)"
  : >"$log"
  # The flags of the test presets: ctest takes a preset's tree from the
  # preset alone, and this runs whichever build root BUILD= names.
  setsid -w ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$JOBS" >"$log" 2>&1 </dev/null &
  ctest_pid=$!
  local tail_pid=""
  if [ "$VERBOSE" = 1 ]; then
    tail -s 0.2 -n +1 -f --pid="$ctest_pid" "$log" &
    tail_pid=$!
  fi
  local ok=1
  wait "$ctest_pid" || ok=0
  ctest_pid=""
  [ -n "$tail_pid" ] && wait "$tail_pid"
  local line
  line="$(grep -E 'tests passed|No tests were found' "$log" | tail -1)"
  [ -n "$line" ] || line="ctest ended without a summary"
  if ((ok)); then
    echo "   $line"
  else
    rc=1
    [ "$VERBOSE" = 1 ] || failures "$log"
  fi
  summary+=("$tree: $line")
}
run native
run asan
run tsan

echo "== summary"
printf '  %s\n' "${summary[@]}"
exit $rc

#!/usr/bin/env bash
# make test: every suite through ctest, one summary per build tree: the native
# unit and Wine end-to-end tests, then the unit tests under ASan+UBSan and TSan.
set -uo pipefail
B="$1"; JOBS="${2:-2}"
PREFIX="$B/native/wine/prefix"

# Wine's background processes must not outlive the run, whatever happens.
stop_wine() {
  [ -d "$PREFIX" ] && WINEPREFIX="$PREFIX" /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 </dev/null || true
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

rc=0
summary=()
run() {
  local name="$1" dir="$2"; shift 2
  echo "== ctest: $name ($dir)"
  local log="$dir/ctest.log"
  : >"$log"
  # A tree whose tests went missing must not pass as an empty success.
  setsid -w ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$JOBS" "$@" >"$log" 2>&1 </dev/null &
  ctest_pid=$!
  tail -s 0.2 -n +1 -f --pid="$ctest_pid" "$log" &
  local tail_pid=$!
  wait "$ctest_pid" || rc=1
  ctest_pid=""
  wait "$tail_pid"
  summary+=("$name: $(grep -E 'tests passed|No tests were found' "$log" | tail -1)")
}
run native "$B/native"
run asan "$B/asan"
run tsan "$B/tsan"

echo "== summary"
printf '  %s\n' "${summary[@]}"
exit $rc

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
trap stop_wine EXIT
trap 'exit 130' INT TERM

rc=0
summary=()
run() {
  local name="$1" dir="$2"; shift 2
  echo "== ctest: $name ($dir)"
  local log="$dir/ctest.log"
  # A tree whose tests went missing must not pass as an empty success.
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$JOBS" "$@" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || rc=1
  summary+=("$name: $(grep -E 'tests passed|No tests were found' "$log" | tail -1)")
}
run native "$B/native"
run asan "$B/asan"
run tsan "$B/tsan"

echo "== summary"
printf '  %s\n' "${summary[@]}"
exit $rc

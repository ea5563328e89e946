#!/usr/bin/env bash
# make test: every suite through ctest, one summary per build tree.
set -uo pipefail
B="$1"; JOBS="${2:-2}"
rc=0
run() {
  local dir="$1"; shift
  echo "== ctest: $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" "$@" || rc=1
}
run "$B/native"
run "$B/asan"
run "$B/tsan"
# Wine's background processes must not outlive the run.
for s in "$B"/native/wine/server.stop; do [ -x "$s" ] && "$s" || true; done
exit $rc

#!/usr/bin/env bash
# make fuzz: each libFuzzer target of the fuzz build runs for SECONDS, growing
# a working corpus in the build tree from the committed seeds (which stay as
# they are), and a table of executions and findings closes the run. Findings
# (crash-, timeout-, oom-, leak- files) land in <build>/fuzz/findings/<target>/;
# a finding worth keeping goes into fuzz/corpus/<target>/ once it is fixed.
set -uo pipefail
B="$1"; SECONDS_EACH="${2:-60}"
SRC="$(cd "$(dirname "$0")/.." && pwd)"
FUZZ="$B/fuzz"

targets=()
for exe in "$FUZZ"/fuzz/fuzz_*; do
  [ -x "$exe" ] && targets+=("$(basename "$exe")")
done
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets in $FUZZ/fuzz (make fuzzbuild first)" >&2
  exit 1
fi

rows=()
total=0
for exe in "${targets[@]}"; do
  name="${exe#fuzz_}"
  work="$FUZZ/work/$name"; findings="$FUZZ/findings/$name"; log="$FUZZ/$exe.log"
  mkdir -p "$work" "$findings"
  echo "== $exe: ${SECONDS_EACH}s (log $log)"
  # The distance target times each evaluation itself; a whole input past a
  # second is a finding too.
  timeout=10; [ "$name" = distance ] && timeout=1
  "$FUZZ/fuzz/$exe" -max_total_time="$SECONDS_EACH" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "$SRC/fuzz/corpus/$name" >"$log" 2>&1 </dev/null
  rc=$?
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)"
  found="$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)"
  # A target that died without its closing stats still counts as a finding.
  if [ -z "$execs" ] || { [ "$rc" -ne 0 ] && [ "$found" -eq 0 ]; }; then found=$((found > 0 ? found : 1)); fi
  corpus="$(find "$work" -maxdepth 1 -type f | wc -l)"
  rows+=("$(printf '%-14s %8s %12s %8s %9s' "$name" "${SECONDS_EACH}s" "${execs:-?}" "$corpus" "$found")")
  total=$((total + found))
done

echo "== fuzz summary"
printf '%-14s %8s %12s %8s %9s\n' target time executions corpus findings
printf '%s\n' "${rows[@]}"
if ((total > 0)); then
  echo "fuzz: $total finding(s); inputs in $FUZZ/findings/"
  exit 1
fi

#!/usr/bin/env bash
# make bench: times hook installation under Wine in host-big.exe (the host
# with 128 MiB of real code in its image), with every signature present and
# with every one missing, then runs qm_bench, which prints one table of every
# figure beside its reference and the Wine figures with their goals, and the
# wall time it all took.
#
# By default in a few minutes: fewer Wine runs and repetitions, each benchmark
# timed for a shorter while, and the Wine cases with the log outside the
# watched directory (rows without a goal) left out. Every goal row is in the
# table either way; each of its figures is still timed beside its reference.
#
#   scripts/bench.sh <build root>        (make bench does this after building)
#   QM_BENCH_FULL=1        the full table (make bench FULL=1): 5 Wine runs, 7
#                          repetitions, Google Benchmark's own times per benchmark
#   QM_BENCH_WINE_RUNS=N   Wine runs per case, median taken (default 3, full 5)
#   QM_BENCH_REPETITIONS=N repetitions of each benchmark (default 3, full 7)
#   QM_BENCH_ARGS="..."    more qm_bench arguments (e.g. --benchmark_filter=scan)
#   QM_BENCH_CPU=N         qm_bench pinned to core N (taskset), for a steadier
#                          figure on a machine that others share
set -uo pipefail
STARTED=$(date +%s)
B="$(cd "$1" && pwd)"
FULL="${QM_BENCH_FULL:-0}"
[ "$FULL" = 1 ] || FULL=0
if [ "$FULL" = 1 ]; then
  RUNS="${QM_BENCH_WINE_RUNS:-5}"
  REPS="${QM_BENCH_REPETITIONS:-7}"
  TIMING=()
else
  RUNS="${QM_BENCH_WINE_RUNS:-3}"
  REPS="${QM_BENCH_REPETITIONS:-3}"
  TIMING=(--benchmark_min_time=0.1)
fi
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/wine-paths.sh"
WINE="$QM_WINE" WINESERVER="$QM_WINESERVER"
WORK="$B/bench"
PREFIX="$WORK/wine/prefix"
BIN="$B/win/bin"

die() { echo "bench: $*" >&2; exit 1; }
[ -x "$B/native/bench/qm_bench" ] || die "no $B/native/bench/qm_bench (run make bench, or make native first)"

# The prefix and its server come from the end-to-end fixture's own script.
FIXTURE="$ROOT/tests/e2e/wine-fixture.sh"
export QM_WINE="$WINE" QM_WINESERVER="$WINESERVER"
stop_wine() {
  [ -d "$PREFIX" ] && bash "$FIXTURE" cleanup "$WORK/wine" >/dev/null 2>&1 </dev/null
  return 0
}
trap stop_wine EXIT
trap 'exit 130' INT TERM

# Milliseconds of a log line's local time stamp, "[2026-12-22 15:04:46.103] ...".
stamp_ms() {
  local stamp="${1:1:23}"
  local s
  s=$(date -d "${stamp:0:19}" +%s) || return 1
  echo $((s * 1000 + 10#${stamp:20:3}))
}

# One run in a fresh directory; prints the milliseconds from "config struct"
# to the fifth hook's line, and of them those from the first "Search pattern"
# line on (what follows the one search of the image: the hooks' creation and
# each search's lines), or why there is no figure. The process runs in the
# programs' directory, as a game does, or ("apart") in a directory of its
# own, so the log is not written where the settings watcher looks.
time_once() {
  local name="$1" layout="$2"; shift 2
  local dir="$WORK/cases/$name" cwd
  rm -rf "$dir" && mkdir -p "$dir"
  cp "$BIN/host-big.exe" "$BIN/Quillmoor.dll" "$BIN/MinHook.x64.dll" "$BIN/lua51.dll" "$dir/" || return 1
  cwd="$dir"
  [ "$layout" = apart ] && cwd="$dir/cwd" && mkdir -p "$cwd"
  ( cd "$cwd" && WINEPREFIX="$PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      timeout 120 "$WINE" "$dir/host-big.exe" --wait-hooks --frames 1 "$@" >host.stdout.txt 2>host.stderr.txt </dev/null )
  local log="$cwd/Quillmoor.log"
  local first search last count
  first=$(grep -m1 '] config struct: ' "$log" 2>/dev/null)
  search=$(grep -m1 '] Search pattern: ' "$log" 2>/dev/null)
  count=$(grep -cE '] (Created hook|Cannot create hook): ' "$log" 2>/dev/null)
  last=$(grep -E '] (Created hook|Cannot create hook): ' "$log" 2>/dev/null | sed -n 5p)
  if [ -z "$first" ] || [ -z "$search" ] || [ "${count:-0}" -lt 5 ]; then
    echo "incomplete: ${count:-0} hook lines, see $log" >&2
    return 1
  fi
  echo "$(( $(stamp_ms "$last") - $(stamp_ms "$first") )) $(( $(stamp_ms "$last") - $(stamp_ms "$search") ))"
}

# The run of median total: "<total> <after the search>".
median() { sort -n | awk '{v[NR]=$0} END {if (NR) print v[int((NR+1)/2)]}'; }

wine_case() {
  local label="$1" layout="$2"; shift 2
  local runs=() t
  for i in $(seq 1 "$RUNS"); do
    t=$(time_once "$label-$i" "$layout" "$@") && runs+=("$t")
  done
  if ((${#runs[@]} == 0)); then
    echo "no run finished"
    return
  fi
  echo "wine: $label: $(printf '%s ms, ' "${runs[@]%% *}")(after the search: $(printf '%s ' "${runs[@]##* }")ms)" >&2
  printf '%s\n' "${runs[@]}" | median
}

present="not measured"; missing="$present"; presentApart="$present"; missingApart="$present"
presentSplit="$present"; missingSplit="$present"
mkdir -p "$WORK"
echo "bench: building host-big.exe" >&2
if cmake --build "$B/win" --target host-big >"$WORK/host-big.log" 2>&1; then
  if bash "$FIXTURE" setup "$WORK/wine" >"$WORK/wine-setup.log" 2>&1 </dev/null; then
    echo "bench: hook installation under Wine, $RUNS runs each" >&2
    present=$(wine_case present beside)
    missing=$(wine_case missing beside --scramble all)
    split() { if [[ "$1" =~ ^[0-9]+\ [0-9]+$ ]]; then echo "${1/ //}"; else echo "$1"; fi; }
    presentSplit=$(split "$present"); missingSplit=$(split "$missing")
    [[ "$present" =~ ^[0-9]+\ [0-9]+$ ]] && present="${present%% *}"
    [[ "$missing" =~ ^[0-9]+\ [0-9]+$ ]] && missing="${missing%% *}"
    if [ "$FULL" = 1 ]; then
      presentApart=$(wine_case present-apart apart)
      missingApart=$(wine_case missing-apart apart --scramble all)
      [[ "$presentApart" =~ ^[0-9]+\ [0-9]+$ ]] && presentApart="${presentApart%% *}"
      [[ "$missingApart" =~ ^[0-9]+\ [0-9]+$ ]] && missingApart="${missingApart%% *}"
    else
      presentApart="make bench FULL=1"; missingApart="$presentApart"
    fi
  else
    present="Wine set-up failed ($WORK/wine-setup.log)"; missing="$present"; presentApart="$present"; missingApart="$present"
    presentSplit="$present"; missingSplit="$present"
  fi
  stop_wine
else
  present="host-big.exe did not build ($WORK/host-big.log)"; missing="$present"; presentApart="$present"; missingApart="$present"
  presentSplit="$present"; missingSplit="$present"
fi

PIN=()
[ -n "${QM_BENCH_CPU:-}" ] && PIN=(taskset -c "$QM_BENCH_CPU")
echo "bench: benchmarks, $REPS repetitions each, interleaved${PIN:+, on core $QM_BENCH_CPU}" >&2
"${PIN[@]}" "$B/native/bench/qm_bench" \
  --benchmark_repetitions="$REPS" "${TIMING[@]}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$WORK/qm_bench.json" --benchmark_out_format=json \
  "--wine-present-ms=$present" "--wine-missing-ms=$missing" \
  "--wine-present-apart-ms=$presentApart" "--wine-missing-apart-ms=$missingApart" \
  "--wine-present-split=$presentSplit" "--wine-missing-split=$missingSplit" ${QM_BENCH_ARGS:-}
status=$?
took=$(($(date +%s) - STARTED))
if [ "$FULL" = 1 ]; then mode="the full table"; else mode="the default table; make bench FULL=1 for the full one"; fi
printf 'bench: took %dm %02ds (%s)\n' $((took / 60)) $((took % 60)) "$mode"
exit $status

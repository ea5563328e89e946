#!/usr/bin/env bash
# make demo: the module at work in the simulated game under Wine. host.exe
# runs its camera through free aim, lock-on and back, first with the shipped
# Quillmoor.ini, then with one that changes every value, then with that file
# edited while the game runs. Each table shows what the game's own code
# computed beside what its camera ended up with. Then what Quillmoor.log says
# of a good load with typos and of a rejected save, the toggle key pressed in
# the game's window (under a private X server), the distance preview of both
# files, and the release archive.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
B="$(cd "${1:-$ROOT/build}" && pwd)"
BIN="$B/win/bin"
DEMO="$B/demo"
. "$ROOT/scripts/wine-paths.sh"
WINE="$QM_WINE" WINESERVER="$QM_WINESERVER"

die() { echo "demo: $*" >&2; exit 1; }
for f in host.exe Quillmoor.dll lua51.dll MinHook.x64.dll; do
  [ -f "$BIN/$f" ] || die "$BIN/$f is missing: build the Windows side first (make windows)"
done
[ -x "$WINE" ] || die "no Wine at $WINE (scripts/setup.sh installs wine64)"

export WINEPREFIX="$DEMO/wine/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$DEMO"
# The prefix and its server come from the end-to-end fixture's own script.
[ -f "$WINEPREFIX/.qm-ready" ] || echo "demo: preparing a Wine prefix (once, about ten seconds)"
export QM_WINE="$WINE" QM_WINESERVER="$WINESERVER"
FIXTURE="$ROOT/tests/e2e/wine-fixture.sh"
bash "$FIXTURE" setup "$DEMO/wine" >"$DEMO/wine-setup.log" 2>&1 </dev/null || { cat "$DEMO/wine-setup.log"; die "Wine set-up failed"; }
trap 'bash "$FIXTURE" cleanup "$DEMO/wine" >/dev/null 2>&1 </dev/null || true' EXIT

SECOND_INI='[common]
fov-multiplier = 1.2
y-offset = 0.25
distance = math.max(d, 4.5) * 1.5 + pitch
[free-aim]
x-offset = 0.5
[lock-on]
x-offset-multiplier = 1.5
[pivot]
speed-multiplier = 2
speed-multiplier-z = 0.5'

EDITED_INI='[common]
fov-multiplier = 0.8
y-offset = -0.5
distance = d + 10
[free-aim]
x-offset = -1
[pivot]
speed-multiplier = 0.5'

# A fresh game folder with the module, as a player would install it.
prepare() {
  local dir="$DEMO/$1"
  rm -rf "$dir" && mkdir -p "$dir"
  cp "$BIN/host.exe" "$BIN/Quillmoor.dll" "$BIN/lua51.dll" "$BIN/MinHook.x64.dll" "$dir/"
  echo "$dir"
}

# The host's output goes beside the game folder, not into it: the module
# watches its folder, and every write there wakes the watch.
run_host() {
  local dir="$1"; shift
  (cd "$dir" && "$WINE" host.exe "$@" >"$dir.out" 2>"$dir.err" </dev/null) || die "host.exe failed in $dir (see $dir.err)"
}

settings() {
  grep -v '^[[:space:]]*[;#]' "$1" | grep -v '^[[:space:]]*$' | tr '\n' ' ' | sed 's/ \[/  [/g; s/ *$//'
  echo
}

hooks_line() {
  local created
  created=$(grep -c '] Created hook: ' "$1/Quillmoor.log" || true)
  # The version line, with its time prefix cut off.
  echo "  Quillmoor.log begins: $(head -n1 "$1/Quillmoor.log" | tr -d '\r' | cut -d' ' -f3-)"
  echo "  Quillmoor.log: $created of 5 hooks created; $(grep -o 'Hooks active: .*' "$1/Quillmoor.log" | tr -d '\r' || true)"
}

# host.exe's frame lines as a table, one block per phase, "host -> camera".
table() {
  awk -v from="${2:-0}" -v saved="${3:--1}" -v effect="${4:--1}" '
    function f(x) { return sprintf("%5.2f", x) }
    function pair(k) { return f(v[k ".host"]) " -> " f(v[k ".cam"]) }
    /^frame=/ {
      delete v
      for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      n = v["frame"] + 0
      if (n < from) next
      # Around an edit, only the frames near the save and near its effect.
      if (saved >= 0 && !(n <= saved + 1 || n >= effect - 1)) { if (!gap++) print "      ..."; next }
      if (v["phase"] != phase) {
        phase = v["phase"]
        title = (phase == "free") ? "free aim (not locked on)" : (phase == "lockon") ? "lock-on starts: the x offset blends in" : \
                (phase == "locked") ? "locked on" : "lock-on released: back to free aim"
        printf "  %s\n", title
        printf "    %5s  %-14s  %-14s  %-14s  %-14s  %-14s  %-14s\n", "frame", "fov", "x offset", "distance", "pivot y", "speed", "speed z"
      }
      note = (v["frame"] + 0 == saved) ? "  <- file saved" : (v["frame"] + 0 == effect) ? "  <- new values" : ""
      printf "    %5d  %-14s  %-14s  %-14s  %-14s  %-14s  %-14s%s\n", v["frame"], pair("fov"), pair("xoff"), pair("dist"), \
             pair("pivoty"), pair("speed"), pair("speedz"), note
    }' "$1"
}

echo
echo "Quillmoor in the simulated game (host.exe under Wine): host value -> camera value"
echo

dir=$(prepare shipped)
cp "$ROOT/Quillmoor.ini" "$dir/Quillmoor.ini"
echo "1. The shipped Quillmoor.ini: $(settings "$dir/Quillmoor.ini")"
run_host "$dir" --wait-hooks --frames 12 --phase-frames 3
hooks_line "$dir"
table "$dir.out"
echo

dir=$(prepare every-value)
printf '%s\n' "$SECOND_INI" >"$dir/Quillmoor.ini"
echo "2. Every value changed: $(settings "$dir/Quillmoor.ini")"
run_host "$dir" --wait-hooks --frames 16 --phase-frames 4
hooks_line "$dir"
table "$dir.out"
echo

dir=$(prepare live-edit)
printf '%s\n' "$SECOND_INI" >"$dir/Quillmoor.ini"
echo "3. The same, then Quillmoor.ini saved while the game runs, as: $(settings <(printf '%s\n' "$EDITED_INI"))"
echo "   (keys left out keep the values loaded before)"
(cd "$dir" && exec "$WINE" host.exe --wait-hooks --frames 300 --frame-ms 50 --phase-frames 1000 >"$dir.out" 2>"$dir.err" </dev/null) &
host_pid=$!
for _ in $(seq 1 300); do grep -q '^frame=3 ' "$dir.out" 2>/dev/null && break; sleep 0.1; done
edited_at=$(grep -c '^frame=' "$dir.out" || true)
# A save can fall between two of the module's waits for changes: save again
# until the frames show the new values.
seen=""
for _ in 1 2 3 4 5; do
  printf '%s\n' "$EDITED_INI" >"$dir/Quillmoor.ini"
  for _ in $(seq 1 30); do
    seen=$(grep '^frame=' "$dir.out" | grep -m1 -n 'fov.host=60 fov.cam=48 ' | cut -d: -f1 || true)
    [ -n "$seen" ] && break 2
    sleep 0.1
  done
done
sleep 0.5
kill "$host_pid" 2>/dev/null || true
wait "$host_pid" 2>/dev/null || true
[ -n "$seen" ] || die "the edit did not take effect (see $dir)"
first=$(( edited_at > 1 ? edited_at - 1 : 0 ))
grep '^frame=' "$dir.out" | head -n $(( seen + 2 )) | table /dev/stdin "$first" "$edited_at" $(( seen - 1 ))
changed=$(grep -c '] Config file changed' "$dir/Quillmoor.log" || true)
echo "  Quillmoor.log: \"Config file changed\" x$changed, then the reload 300 ms later"
echo

n=4
# The log a player reads: what a good load, a rejected file and a typo leave
# in Quillmoor.log beside the lines of the installation.
show_log() {
  grep -E '] (Settings in force from|Settings warning|Distance expression|Cannot read config file|.* (not found|is rejected as a whole|is saved as UTF-16)|Unknown key name|Hooks active|Toggle key)' "$1" |
    sed 's/^\[[^]]*\] /    /'
}

dir=$(prepare log-lines)
printf '%s\n' "$SECOND_INI" 'fov-multipler = 2' '[camera]' 'zoom = 3' >"$dir/Quillmoor.ini"
echo "$n. What Quillmoor.log says: a good load with two typos, then a bad line saved while the game runs"
(cd "$dir" && exec "$WINE" host.exe --wait-hooks --frames 60 --frame-ms 50 >"$dir.out" 2>"$dir.err" </dev/null) &
host_pid=$!
for _ in $(seq 1 300); do grep -q '^frame=3 ' "$dir.out" 2>/dev/null && break; sleep 0.1; done
for _ in 1 2 3 4 5; do
  printf '[common]\nfov-multiplier = 2\nwider view please\n' >"$dir/Quillmoor.ini"
  for _ in $(seq 1 20); do grep -q 'is rejected as a whole' "$dir/Quillmoor.log" && break 2; sleep 0.1; done
done
wait "$host_pid" 2>/dev/null || true
show_log "$dir/Quillmoor.log"
n=$((n + 1))
echo

# The toggle key needs the game's window in front and a real key press: a
# private X server, the host's window, and xdotool pressing F5 on it.
XVFB="$(command -v Xvfb || true)"; XDOTOOL="$(command -v xdotool || true)"
if [ -n "$XVFB" ] && [ -n "$XDOTOOL" ]; then
  dir=$(prepare toggle-key)
  printf '%s\n[common]\ntoggle-key = F5\n' "$SECOND_INI" >"$dir/Quillmoor.ini"
  rm -f "$DEMO/xvfb.display"
  "$XVFB" -displayfd 9 -nolisten tcp -screen 0 1024x768x24 9>"$DEMO/xvfb.display" 2>"$DEMO/xvfb.log" </dev/null &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true; bash "$FIXTURE" cleanup "$DEMO/wine" >/dev/null 2>&1 </dev/null || true' EXIT
  for _ in $(seq 1 100); do [ -s "$DEMO/xvfb.display" ] && break; sleep 0.1; done
  display=$(head -n1 "$DEMO/xvfb.display")
  [ -n "$display" ] || die "Xvfb did not start (see $DEMO/xvfb.log)"
  echo "$n. The toggle key: F5 pressed twice in the game's window (Xvfb :$display, xdotool)"
  (cd "$dir" && DISPLAY=":$display" exec "$WINE" explorer /desktop=quillmoor-demo,1024x768 host.exe --window \
     --wait-hooks --frames 400 --frame-ms 25 --phase-frames 100000 >"$dir.out" 2>"$dir.err" </dev/null) &
  host_pid=$!
  for _ in $(seq 1 300); do grep -q '^frame=10 ' "$dir.out" 2>/dev/null && break; sleep 0.1; done
  press() {
    DISPLAY=":$display" "$XDOTOOL" search --name 'Quillmoor host' windowfocus --sync keydown F5 sleep 0.15 keyup F5 \
      >/dev/null 2>&1 || die "xdotool could not press F5"
  }
  press_at=()
  for _ in 1 2; do
    press_at+=("$(grep -c '^frame=' "$dir.out" || true)")
    press
    sleep 2
  done
  wait "$host_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  # Every 20th frame: adjusted, the game's own after the first press, adjusted
  # again after the second.
  grep '^frame=' "$dir.out" | awk '{ split($1, f, "=") } f[2] % 20 == 0' | table /dev/stdin
  echo "    (F5 pressed before frames ${press_at[0]} and ${press_at[1]})"
  show_log "$dir/Quillmoor.log" | grep 'Toggle key'
  n=$((n + 1))
  echo
fi

PREVIEW="$B/native/tools/quillmoor-preview"
if [ -x "$PREVIEW" ]; then
  printf '%s\n' "$SECOND_INI" >"$DEMO/every-value.ini"
  for pair in "the shipped file|$ROOT/Quillmoor.ini|shipped" "the second file|$DEMO/every-value.ini|every-value"; do
    IFS='|' read -r what ini name <<<"$pair"
    echo "$n. quillmoor-preview on $what: the distance for a few of the game's distances and pitches"
    "$PREVIEW" --d 2,4,8 --pitch -0.25,0,0.25 --svg "$DEMO/$name.svg" "$ini" |
      sed -n '/^Distance the camera gets/,$p' | sed '/^$/d; s/^/  /'
    echo
    n=$((n + 1))
  done
fi

# The Windows build has made the release archive beside its bin/.
if zip="$(cat "$B/win/dist/archive.txt" 2>/dev/null)" && [ -f "$zip" ]; then
  echo "Release archive: $zip"
  unzip -Z1 "$zip" | sed 's/^/  /'
  echo
fi
echo "Each run's game folder (with its Quillmoor.log) and host output: $DEMO"

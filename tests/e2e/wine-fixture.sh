#!/usr/bin/env bash
# The Wine side of the end-to-end run: "setup" makes the private prefix once
# and starts one persistent wineserver for every case; "cleanup" ends it.
# Everything Wine starts inherits our descriptors, so all of its output goes to
# files: a background process holding ctest's pipe would stall the run.
set -euo pipefail
action="$1"; dir="$2"
. "$(dirname "$0")/../../scripts/wine-paths.sh"
WINE="$QM_WINE" WINESERVER="$QM_WINESERVER"
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$dir"

case "$action" in
  setup)
    if [ ! -f "$WINEPREFIX/.qm-ready" ]; then
      echo "wine: creating prefix $WINEPREFIX"
      "$WINESERVER" -k >/dev/null 2>&1 </dev/null || true
      rm -rf "$WINEPREFIX"
      "$WINE" wineboot -i >"$dir/wineboot.log" 2>&1 </dev/null \
        || { cat "$dir/wineboot.log"; echo "wine: wineboot failed" >&2; exit 1; }
      # wineboot returns before its helpers are done with the registry
      "$WINESERVER" -w >/dev/null 2>&1 </dev/null
      [ -f "$WINEPREFIX/system.reg" ] || { echo "wine: prefix incomplete (no system.reg)" >&2; exit 1; }
      touch "$WINEPREFIX/.qm-ready"
    fi
    # One server for the whole run: each case then starts in a fraction of a
    # second instead of booting a server of its own.
    "$WINESERVER" -k >/dev/null 2>&1 </dev/null || true
    setsid "$WINESERVER" -p >"$dir/wineserver.log" 2>&1 </dev/null &
    # Wine names the server's directory after the prefix's device and inode;
    # Debian's build keeps it under a private /tmp/wine-XXXXXX.
    id="server-$(printf '%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")"
    socket=""
    for _ in $(seq 1 100); do
      for s in /tmp/wine-*/"$id"/socket /tmp/.wine-"$(id -u)"/"$id"/socket; do
        [ -S "$s" ] && socket="$s"
      done
      [ -n "$socket" ] && break
      sleep 0.1
    done
    [ -S "$socket" ] || { cat "$dir/wineserver.log"; echo "wine: wineserver did not start" >&2; exit 1; }
    # Warm the prefix so the first case does not pay for the session start.
    "$WINE" cmd /c exit >"$dir/warm.log" 2>&1 </dev/null || true
    cat > "$dir/server.stop" <<STOP
#!/usr/bin/env bash
WINEPREFIX="$WINEPREFIX" "$WINESERVER" -k >/dev/null 2>&1 </dev/null || true
STOP
    chmod +x "$dir/server.stop"
    echo "wine: prefix ready, wineserver running"
    ;;
  cleanup)
    # -k ends every process of the prefix with the server, cases that
    # timed out or lost their driver included; -w returns once it is gone.
    "$WINESERVER" -k >/dev/null 2>&1 </dev/null || true
    "$WINESERVER" -w >/dev/null 2>&1 </dev/null || true
    echo "wine: wineserver stopped"
    ;;
  *) echo "usage: $0 setup|cleanup <dir>" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# Writes <out>: at least <min-bytes> of real x86-64 code, the .text sections of
# Wine's own PE DLLs concatenated in name order (the set again from the start
# if it runs out), so host-big.exe has an image of a game's size to scan.
set -euo pipefail
out="$1"; min="$2"
objcopy="${3:-x86_64-w64-mingw32-objcopy}"
dir="${4:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}"

mapfile -t dlls < <(find "$dir" -maxdepth 1 -name '*.dll' | LC_ALL=C sort)
((${#dlls[@]})) || { echo "make-blob: no PE DLLs in $dir (is wine64 installed?)" >&2; exit 1; }

part="$out.part"; one="$out.one"
: >"$part"
size=0
while ((size < min)); do
  before=$size
  for dll in "${dlls[@]}"; do
    "$objcopy" -O binary --only-section=.text "$dll" "$one" 2>/dev/null || continue
    cat "$one" >>"$part"
    size=$(stat -c %s "$part")
    ((size < min)) || break
  done
  ((size > before)) || { echo "make-blob: no .text section in any DLL of $dir" >&2; exit 1; }
done
rm -f "$one"
mv "$part" "$out"
echo "make-blob: $size bytes of code from $dir"

#!/usr/bin/env bash
# make dist: the release archive for players, Quillmoor-<version>.zip in the
# build root, from the Windows build that the Makefile target has just made.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
B="$(cd "${1:-$ROOT/build}" && pwd)"
BIN="$B/win/bin"

die() { echo "dist: $*" >&2; exit 1; }

VERSION="$(sed -n 's/^project(Quillmoor VERSION \([0-9][0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
[ -n "$VERSION" ] || die "no project version in CMakeLists.txt"
for f in Quillmoor.dll quillmoor-preview.exe; do
  [ -f "$BIN/$f" ] || die "$BIN/$f is missing: build the Windows target first (make windows)"
done

NAME="Quillmoor-$VERSION"
STAGE="$B/dist/$NAME"
ZIP="$B/$NAME.zip"
rm -rf "$STAGE" "$ZIP"
mkdir -p "$STAGE"
cp "$BIN/Quillmoor.dll" "$BIN/quillmoor-preview.exe" "$STAGE/"
# Symbols only: the code is the code the tests ran.
STRIP="$(command -v x86_64-w64-mingw32-strip || true)"
[ -n "$STRIP" ] && "$STRIP" "$STAGE/Quillmoor.dll" "$STAGE/quillmoor-preview.exe"
# Players open these in Notepad: Windows line ends.
sed 's/\r$//; s/$/\r/' "$ROOT/Quillmoor.ini" >"$STAGE/Quillmoor.ini"
sed "s/\r\$//; s/@VERSION@/$VERSION/g; s/\$/\r/" "$ROOT/dist/INSTALL.txt" >"$STAGE/INSTALL.txt"

# Stable names and times, so two builds of the same sources zip alike.
if stamp="$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null)" && [ -n "$stamp" ]; then
  touch -d "@$stamp" "$STAGE"/*
fi
(cd "$STAGE" && zip -q -X "$ZIP" Quillmoor.dll Quillmoor.ini quillmoor-preview.exe INSTALL.txt)

listed="$(unzip -Z1 "$ZIP" | sort | tr '\n' ' ')"
[ "$listed" = "INSTALL.txt Quillmoor.dll Quillmoor.ini quillmoor-preview.exe " ] \
  || die "archive holds unexpected files: $listed"
echo "dist: $ZIP"
unzip -l "$ZIP" | sed 's/^/  /'

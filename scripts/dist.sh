#!/usr/bin/env bash
# The release archive for players, made by the Windows build (its target
# "dist") from what it has just built, laid out the way the files are
# installed:
#
#   scripts/dist.sh <Windows build dir>
#
# writes <dir>/Quillmoor-<version>.zip and names it in <dir>/dist/archive.txt.
# The version is the one the build stamped into the binaries.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
W="$(cd "${1:?usage: dist.sh <Windows build dir>}" && pwd)"
BIN="$W/bin"

die() { echo "dist: $*" >&2; exit 1; }

VERSION="$(cat "$W/version/version.txt" 2>/dev/null || true)"
[ -n "$VERSION" ] || die "no $W/version/version.txt: build the Windows target first (make windows)"
for f in Quillmoor.dll lua51.dll quillmoor-preview.exe; do
  [ -f "$BIN/$f" ] || die "$BIN/$f is missing: build the Windows target first (make windows)"
done

NAME="Quillmoor-$VERSION"
STAGE="$W/dist/$NAME"
ZIP="$W/$NAME.zip"
# An archive of an earlier version must not linger beside the new one.
rm -rf "$W/dist" "$W"/Quillmoor-*.zip
mkdir -p "$STAGE/Quillmoor" "$STAGE/lua51" "$STAGE/examples"

cp "$BIN/Quillmoor.dll" "$STAGE/Quillmoor/"
cp "$BIN/lua51.dll" "$STAGE/lua51/"
cp "$BIN/quillmoor-preview.exe" "$STAGE/"
# Symbols only: the code is the code the tests ran.
STRIP="$(command -v x86_64-w64-mingw32-strip || true)"
[ -n "$STRIP" ] && "$STRIP" "$STAGE/Quillmoor/Quillmoor.dll" "$STAGE/lua51/lua51.dll" "$STAGE/quillmoor-preview.exe"

# Players open the texts in Notepad: Windows line ends.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
crlf "$ROOT/Quillmoor.ini" "$STAGE/Quillmoor/Quillmoor.ini"
crlf "$ROOT/dist/WHERE-THESE-GO.txt" "$STAGE/Quillmoor/WHERE-THESE-GO.txt"
crlf "$ROOT/dist/ONLY-IF-THE-GAME-FOLDER-HAS-NO-lua51.dll.txt" "$STAGE/lua51/ONLY-IF-THE-GAME-FOLDER-HAS-NO-lua51.dll.txt"
for ini in "$ROOT"/examples/*.ini; do crlf "$ini" "$STAGE/examples/$(basename "$ini")"; done
crlf "$ROOT/LICENSE" "$STAGE/LICENSE.txt"
crlf "$ROOT/THIRD-PARTY-NOTICES.txt" "$STAGE/THIRD-PARTY-NOTICES.txt"
sed "s/\r\$//; s/@VERSION@/$VERSION/g; s/\$/\r/" "$ROOT/dist/INSTALL.txt" >"$STAGE/INSTALL.txt"

# Stable names and times, so two builds of the same sources zip alike.
if stamp="$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null)" && [ -n "$stamp" ]; then
  find "$STAGE" -exec touch -d "@$stamp" {} +
fi
(cd "$STAGE" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | zip -q -X -D "$ZIP" -@)
echo "$ZIP" >"$W/dist/archive.txt"

#!/usr/bin/env bash
# cmake/VersionStamp.cmake over a small git history: each case moves a
# scratch work tree to a state, stamps it and compares version.txt and the
# QM_VERSION of QmVersion.h with the expected string; a second stamp of an
# unchanged tree must leave both files untouched.
set -uo pipefail
SCRIPT="$(cd "$(dirname "$0")/../.." && pwd)/cmake/VersionStamp.cmake"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failed=0
TREE="$WORK/tree"
OUT="$WORK/out"

git_() { git -C "$TREE" -c user.email=t@example.org -c user.name=t -c commit.gpgsign=false -c tag.gpgsign=false "$@" >/dev/null 2>&1; }
stamp() { cmake -DQM_SOURCE_DIR="$TREE" -DQM_PROJECT_VERSION="${2:-1.2.3}" -DQM_OUT_DIR="$OUT" -P "$SCRIPT" >"$WORK/stamp.log" 2>&1; }

# check <name> <expected version> [project version]
check() {
  local name="$1" expected="$2" got header
  stamp "$name" "${3:-1.2.3}" || { echo "FAIL $name: the stamp failed: $(cat "$WORK/stamp.log")"; failed=1; return; }
  got="$(cat "$OUT/version.txt")"
  header="$(sed -n 's/^#define QM_VERSION "\(.*\)"$/\1/p' "$OUT/QmVersion.h")"
  if [ "$got" != "$expected" ] || [ "$header" != "$expected" ]; then
    echo "FAIL $name: version.txt '$got', QmVersion.h '$header', expected '$expected'"
    failed=1
  else
    echo "ok   $name: $got"
  fi
}

mkdir -p "$TREE"
check "not a work tree" "1.2.3"
git_ init -q
echo a >"$TREE/f" && git_ add f && git_ commit -qm one
hash() { git -C "$TREE" rev-parse --short=7 HEAD; }
check "no tag" "1.2.3+g$(hash)"
git_ tag v1.2.3
check "at the tag" "1.2.3"
touch -d '2001-01-01' "$OUT/version.txt" "$OUT/QmVersion.h"
stamp again
if [ -n "$(find "$OUT" -type f -newermt '2002-01-01')" ]; then
  echo "FAIL unchanged tree: a second stamp rewrote $(find "$OUT" -type f -newermt '2002-01-01' | tr '\n' ' ')"
  failed=1
else
  echo "ok   unchanged tree: nothing rewritten"
fi
echo b >"$TREE/f"
check "edited at the tag" "1.2.3+dirty"
git_ commit -qam two && git_ commit -q --allow-empty -m three
check "two commits past the tag" "1.2.3+2.g$(hash)"
echo c >"$TREE/f"
check "edited past the tag" "1.2.3+2.g$(hash).dirty"
git_ checkout -q -- f
# Another version's tag says nothing about this one.
check "only another version tagged" "1.3.0+g$(hash)" 1.3.0
echo untracked >"$TREE/new"
check "an untracked file is no edit" "1.2.3+2.g$(hash)"
if stamp "bad" "1.2"; then
  echo "FAIL bad project version: accepted"; failed=1
else
  echo "ok   bad project version: refused ($(grep -o "is not MAJOR.MINOR.PATCH" "$WORK/stamp.log"))"
fi

exit $failed

#!/usr/bin/env bash
# Every source file of the repository is named in a CMake source list. The
# lists are explicit, so a file added without its line would sit in the tree
# unbuilt, with its tests never run; this names each such file.
set -uo pipefail
cd "$(dirname "$0")/../.."

# listed <name> <cmake file>: the name stands as a word of the file's lists.
listed() {
  grep -qE "(^|[[:space:]/\"])${1//./\\.}([[:space:])\"]|$)" "$2"
}

missing=0
while IFS= read -r file; do
  name="$(basename "$file")"
  found=0
  # A CMakeLists.txt at or above the file's folder, or one of cmake/*.cmake.
  d="$(dirname "$file")"
  while ((!found)); do
    [ -f "$d/CMakeLists.txt" ] && listed "$name" "$d/CMakeLists.txt" && found=1
    [ "$d" = . ] && break
    d="$(dirname "$d")"
  done
  for list in cmake/*.cmake; do
    ((found)) || { listed "$name" "$list" && found=1; }
  done
  if ((!found)); then
    echo "not in any source list: $file"
    missing=1
  fi
done < <(find src tests tools testbed bench fuzz -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.S' -o -name '*.def' -o -name '*.rc' \) | LC_ALL=C sort)
((missing)) || echo "sources-listed: every source file is in a list"
exit $missing

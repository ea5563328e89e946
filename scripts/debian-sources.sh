#!/usr/bin/env bash
# Prints deb822 stanzas of the Debian source archive for the given suites,
# taken from the machine's own apt sources, so that fetches go through the
# same mirror (and apt's own proxy settings) as every other apt download:
#
#   scripts/debian-sources.sh <apt etc dir> <suite>...   (e.g. /etc/apt bookworm trixie)
#
# Reads <dir>/sources.list and <dir>/sources.list.d/*.list (one-line format)
# and <dir>/sources.list.d/*.sources (deb822), in apt's order. An entry counts
# when it is enabled, of type deb or deb-src, carries component main and names
# one of the suites by its codename; its first URI and its Signed-By (a path,
# fingerprints or an inline key) are used. A suite no entry names is taken
# from the first entry that names another of them: a Debian mirror carries
# every suite. QM_DEBIAN_ARCHIVE=<uri> replaces the lookup (for machines whose
# sources use aliases such as "stable"). Exits 1, saying what was read, when
# nothing fits.
set -euo pipefail
etc="$1"; shift
(($#)) || { echo "usage: $0 <apt etc dir> <suite>..." >&2; exit 2; }

files=()
[ -f "$etc/sources.list" ] && files+=("$etc/sources.list")
if [ -d "$etc/sources.list.d" ]; then
  while IFS= read -r f; do files+=("$f"); done < <(find "$etc/sources.list.d" -maxdepth 1 -type f \
    \( -name '*.list' -o -name '*.sources' \) | LC_ALL=C sort)
fi

# One record per entry: suites, URI, Signed-By with its line breaks as \x1f.
entries() {
  local f
  for f in "${files[@]}"; do
    case "$f" in
      *.sources) awk -v RS= '
        {
          n = split($0, lines, "\n"); delete v; key = ""
          for (i = 1; i <= n; i++) {
            line = lines[i]
            if (line ~ /^#/) continue
            if (line ~ /^[ \t]/ && key != "") { sub(/^[ \t]+/, "", line); v[key] = v[key] "\037" line; continue }
            if (match(line, /^[A-Za-z0-9-]+:/)) {
              key = tolower(substr(line, 1, RLENGTH - 1))
              val = substr(line, RLENGTH + 1); sub(/^[ \t]+/, "", val); sub(/[ \t]+$/, "", val)
              v[key] = val
            }
          }
          if (tolower(v["enabled"]) == "no") next
          if ((" " v["types"] " ") !~ / deb(-src)? /) next
          if ((" " v["components"] " ") !~ / main /) next
          split(v["uris"], uris, /[ \t]+/)
          if (uris[1] == "") next
          print v["suites"] "\t" uris[1] "\t" v["signed-by"]
        }' "$f" ;;
      *) awk '
        {
          sub(/#.*/, "")
          if ($1 != "deb" && $1 != "deb-src") next
          rest = $0; sub(/^[ \t]*deb(-src)?[ \t]+/, "", rest)
          signed = ""
          if (rest ~ /^\[/) {
            close_at = index(rest, "]"); if (!close_at) next
            opts = substr(rest, 2, close_at - 2); rest = substr(rest, close_at + 1)
            m = split(opts, o, /[ \t]+/)
            for (i = 1; i <= m; i++) if (o[i] ~ /^signed-by=/) { signed = o[i]; sub(/^signed-by=/, "", signed) }
          }
          k = split(rest, w, /[ \t]+/); j = 0
          for (i = 1; i <= k; i++) if (w[i] != "") word[++j] = w[i]
          if (j < 3) next
          main = 0
          for (i = 3; i <= j; i++) if (word[i] == "main") main = 1
          if (main) print word[2] "\t" word[1] "\t" signed
        }' "$f" ;;
    esac
  done
}

stanza() {  # suite uri signed-by
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$2" "$1"
  [ -n "$3" ] && printf 'Signed-By: %s\n' "$(printf '%s' "$3" | sed 's/\x1f/\n /g')"
  printf '\n'
}

if [ -n "${QM_DEBIAN_ARCHIVE:-}" ]; then
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -r "$keyring" ] || keyring=""
  for suite in "$@"; do stanza "$suite" "$QM_DEBIAN_ARCHIVE" "$keyring"; done
  exit 0
fi

found=()   # suite -> "uri<TAB>signed" for each wanted suite, in argument order
fallback=""
list="$(entries)"
for suite in "$@"; do
  hit=""
  while IFS=$'\t' read -r suites uri signed; do
    [ -n "$uri" ] || continue
    for s in $suites; do
      if [ "$s" = "$suite" ]; then hit="$uri"$'\t'"$signed"; break 2; fi
    done
  done <<<"$list"
  if [ -z "$hit" ] && [ -z "$fallback" ]; then
    while IFS=$'\t' read -r suites uri signed; do
      [ -n "$uri" ] || continue
      for s in $suites; do
        for want in "$@"; do [ "$s" = "$want" ] && { fallback="$uri"$'\t'"$signed"; break 3; }; done
      done
    done <<<"$list"
  fi
  found+=("$hit")
done

i=0
for suite in "$@"; do
  entry="${found[$i]:-$fallback}"
  i=$((i + 1))
  if [ -z "$entry" ]; then
    echo "no Debian archive for suite(s) $* with component main in: ${files[*]:-no sources files under $etc}" >&2
    echo "set QM_DEBIAN_ARCHIVE=<archive URI> to name one" >&2
    exit 1
  fi
  IFS=$'\t' read -r uri signed <<<"$entry"
  stanza "$suite" "$uri" "$signed"
done

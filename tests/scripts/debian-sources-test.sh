#!/usr/bin/env bash
# scripts/debian-sources.sh over small apt configurations: each case writes
# an etc dir, runs the script for bookworm and trixie, and compares the
# "suite uri signed-by" triples it chose (or its failure) with the expected.
set -uo pipefail
SCRIPT="$(cd "$(dirname "$0")/../.." && pwd)/scripts/debian-sources.sh"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failed=0

# The stanzas as one line per suite: "suite|uri|signed-by" (key lines joined by "/").
summarise() {
  awk -v RS= '{
    suite = uri = signed = ""
    n = split($0, l, "\n")
    for (i = 1; i <= n; i++) {
      if (l[i] ~ /^Suites: /) suite = substr(l[i], 9)
      else if (l[i] ~ /^URIs: /) uri = substr(l[i], 7)
      else if (l[i] ~ /^Signed-By: /) signed = substr(l[i], 12)
      else if (l[i] ~ /^ /) signed = signed "/" substr(l[i], 2)
    }
    print suite "|" uri "|" signed
  }'
}

# check <name> <expected, or "fail: <text the message must hold>">; the files
# are written beforehand under $WORK/<name>.
check() {
  local name="$1" expected="$2" out rc
  out="$(bash "$SCRIPT" "$WORK/$name" bookworm trixie 2>"$WORK/$name.err")"; rc=$?
  if [[ "$expected" == fail:* ]]; then
    if ((rc == 0)) || ! grep -qF "${expected#fail: }" "$WORK/$name.err"; then
      echo "FAIL $name: expected a failure naming '${expected#fail: }', got rc=$rc: $out $(cat "$WORK/$name.err")"
      failed=1
    fi
    return
  fi
  local got
  got="$(printf '%s\n' "$out" | summarise | tr '\n' ' ')"
  if ((rc != 0)) || [ "$got" != "$expected" ]; then
    echo "FAIL $name:"
    echo "  expected: $expected"
    echo "  got:      $got (rc=$rc, $(cat "$WORK/$name.err"))"
    failed=1
  fi
}

put() {  # put <case> <relative file> <content>
  mkdir -p "$(dirname "$WORK/$1/$2")"
  printf '%s\n' "$3" >"$WORK/$1/$2"
}

# A mirror in the one-line format, after entries that must not count:
# security, another component, another distribution's suite name, a comment.
put one-line sources.list '# deb http://old.example/debian bookworm main
deb http://mirror.example/debian-security bookworm-security main
deb http://mirror.example/debian bookworm contrib
deb https://packages.example/apt cloud-sdk-bookworm main
deb [arch=amd64 signed-by=/etc/keys/mirror.gpg] http://mirror.example/debian bookworm main contrib # the archive'
check one-line "bookworm|http://mirror.example/debian|/etc/keys/mirror.gpg trixie|http://mirror.example/debian|/etc/keys/mirror.gpg "

# deb822 as Debian 12 installs it: a disabled stanza first, several URIs,
# suites beside their -updates; files read in apt's order, others ignored.
put deb822 sources.list.d/debian.sources 'Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb deb-src
# a snapshot, for the record
URIs: http://proxy.example:3142/debian http://second.example/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
put deb822 sources.list.d/aaa.sources.disabled 'Types: deb
URIs: http://ignored.example/debian
Suites: bookworm
Components: main'
check deb822 "bookworm|http://proxy.example:3142/debian|/usr/share/keyrings/debian-archive-keyring.gpg trixie|http://proxy.example:3142/debian|/usr/share/keyrings/debian-archive-keyring.gpg "

# An entry that names trixie is used for trixie; an inline key is carried
# over line by line; a .list file comes before .sources only by name.
put both sources.list.d/a-trixie.list 'deb http://trixie.example/debian trixie main'
put both sources.list.d/b-debian.sources 'Types: deb
URIs: http://bookworm.example/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL
 -----END PGP PUBLIC KEY BLOCK-----'
check both "bookworm|http://bookworm.example/debian|/-----BEGIN PGP PUBLIC KEY BLOCK-----/./mQINBGPL/-----END PGP PUBLIC KEY BLOCK----- trixie|http://trixie.example/debian| "

# Nothing fits: only security and other components, or no files at all.
put none sources.list 'deb http://deb.example/debian-security bookworm-security main
deb http://deb.example/debian bookworm contrib'
check none "fail: $WORK/none/sources.list"
mkdir -p "$WORK/empty"
check empty "fail: QM_DEBIAN_ARCHIVE"

# The override wins over whatever the files say.
put override sources.list 'deb http://mirror.example/debian bookworm main'
export QM_DEBIAN_ARCHIVE=http://chosen.example/debian
out="$(bash "$SCRIPT" "$WORK/override" bookworm trixie | summarise | cut -d'|' -f1,2 | tr '\n' ' ')"
unset QM_DEBIAN_ARCHIVE
[ "$out" = "bookworm|http://chosen.example/debian trixie|http://chosen.example/debian " ] \
  || { echo "FAIL override: got $out"; failed=1; }

((failed)) || echo "debian-sources: all cases passed"
exit $failed

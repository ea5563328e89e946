#!/usr/bin/env bash
# One-stop set-up for a fresh Debian 12 machine: installs the Debian packages the
# build and tests need (only those missing) and fetches the third-party sources
# we build ourselves into a cache inside the build tree. Safe to run repeatedly.
# Never touches the machine's apt configuration: source fetches use a private
# sources list and state directory under $DEPS.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DEPS="${QM_DEPS_DIR:-$ROOT/build/deps}"

PACKAGES=(
  g++ cmake ninja-build make pkg-config clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  liblua5.1-0-dev libluajit-5.1-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  binutils-mingw-w64-i686
  wine64 xvfb xdotool
  dpkg-dev zip unzip
  locales
)

# name|suite|version prefix expected; each unpacks into $DEPS/src/<name>
SOURCES=(
  "lua5.1|bookworm|5.1.5"
  "libinih|trixie|59"
  "luajit|bookworm|2.1.0"
)

die() { echo "setup: $*" >&2; exit 1; }

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq || die "apt-get update failed"
  for p in "${missing[@]}"; do
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$p" >/dev/null \
      || die "cannot install Debian package '$p'"
  done
fi

mkdir -p "$DEPS/apt/lists/partial" "$DEPS/apt/cache/archives/partial" "$DEPS/apt/sources.list.d" "$DEPS/download" "$DEPS/src"
# The private sources hold only the deb-src entries for our suites, at the
# archive address the machine's own apt sources use (a mirror or a proxy
# works as it does for apt itself); see scripts/debian-sources.sh.
: >"$DEPS/apt/sources.list"
APT_OPTS=(
  -o "Dir::Etc::SourceList=$DEPS/apt/sources.list"
  -o "Dir::Etc::SourceParts=$DEPS/apt/sources.list.d"
  -o "Dir::State::Lists=$DEPS/apt/lists"
  -o "Dir::Cache=$DEPS/apt/cache"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)

need_fetch=0
for entry in "${SOURCES[@]}"; do
  IFS='|' read -r name suite _ <<<"$entry"
  [ -f "$DEPS/src/$name/.done" ] || need_fetch=1
done

if ((need_fetch)); then
  suites=()
  for entry in "${SOURCES[@]}"; do
    IFS='|' read -r _ suite _ <<<"$entry"
    [[ " ${suites[*]:-} " == *" $suite "* ]] || suites+=("$suite")
  done
  bash "$ROOT/scripts/debian-sources.sh" /etc/apt "${suites[@]}" >"$DEPS/apt/sources.list.d/debian.sources" \
    || die "cannot tell the Debian archive from the machine's apt sources (see above)"
  apt-get "${APT_OPTS[@]}" update -qq >/dev/null 2>"$DEPS/apt/update.err" \
    || die "cannot read Debian's source index (see $DEPS/apt/update.err)"
  for entry in "${SOURCES[@]}"; do
    IFS='|' read -r name suite expect <<<"$entry"
    [ -f "$DEPS/src/$name/.done" ] && continue
    rm -rf "$DEPS/download/$name" "$DEPS/src/$name"
    mkdir -p "$DEPS/download/$name"
    # apt-get verifies every file against the signed index and the .dsc
    ( cd "$DEPS/download/$name" && apt-get "${APT_OPTS[@]}" source -qq --download-only "$name/$suite" ) \
      >"$DEPS/download/$name.log" 2>&1 || die "cannot fetch source package '$name' from $suite (see $DEPS/download/$name.log)"
    dsc=$(ls "$DEPS/download/$name"/*.dsc 2>/dev/null | head -1)
    [ -n "$dsc" ] || die "source package '$name' fetched no .dsc"
    case "$(basename "$dsc")" in
      "${name}_${expect}"*) ;;
      *) die "source package '$name' is $(basename "$dsc"), expected version $expect" ;;
    esac
    # dpkg-source checks the .dsc checksums again while unpacking
    dpkg-source --require-strong-checksums -x "$dsc" "$DEPS/src/$name" >"$DEPS/download/$name.unpack.log" 2>&1 \
      || die "source package '$name' failed its checksum or unpack (see $DEPS/download/$name.unpack.log)"
    touch "$DEPS/src/$name/.done"
  done
fi

[ -f "$DEPS/src/lua5.1/src/lua.h" ] || die "Lua 5.1 source missing in $DEPS/src/lua5.1"
[ -f "$DEPS/src/libinih/cpp/INIReader.cpp" ] || die "inih source missing in $DEPS/src/libinih"
echo "setup: ready (deps in $DEPS)"

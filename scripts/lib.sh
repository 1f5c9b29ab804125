# Shared helpers of the scripts in this folder.  Source it; it sets
#   QV_ROOT   the source tree (the folder above scripts/)
#   QV_JOBS   parallel jobs for builds and ctest
# and defines the functions below.

QV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QV_JOBS="$(nproc 2>/dev/null || echo 2)"

say() { printf '\n=== %s\n' "$*"; }
die() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; exit 1; }

# configure BUILD_DIR [cmake options...]: configures once with Ninja; a
# later call reuses the cache (the options are passed again, so a changed
# option takes effect).
configure() {
  local dir="$1"; shift
  mkdir -p "$dir"
  cmake -S "$QV_ROOT" -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1 || {
    cat "$dir/configure.log" >&2
    return 1
  }
}

# build BUILD_DIR [targets...]: builds all targets, or the ones named.
build() {
  local dir="$1"; shift
  if [ $# -gt 0 ]; then
    cmake --build "$dir" -j "$QV_JOBS" --target "$@"
  else
    cmake --build "$dir" -j "$QV_JOBS"
  fi
}

# has_target BUILD_DIR NAME: true when the configured build knows NAME.
# grep reads the whole list (no -q): under pipefail, a grep that quits at
# the first match would let ninja die of SIGPIPE and fail the pipeline.
has_target() {
  ninja -C "$1" -t targets all 2>/dev/null | grep "^$2:" >/dev/null
}

# program BUILD_DIR NAME: path of a program built in BUILD_DIR, or nothing.
# The copies that the TeX tests install into the build tree (under
# tests-install) are left out: they are as old as the last test run.
program() {
  find "$1" -type f -name "$2" -perm -u+x -not -path '*/CMakeFiles/*' -not -path '*/tests-install/*' 2>/dev/null | head -n 1
}

# same_outputs RECORD_DIR OUT_DIR: for the same-output scripts' compare
# mode: "same output", or the differences and status 1.
same_outputs() {
  [ -d "$1" ] || die "nothing recorded: run '$0 record' first"
  diff -r "$1" "$2" || { echo "OUTPUT CHANGED" >&2; return 1; }
  echo "same output"
}

# The two Debian outline fonts the demo and the end-to-end checks compile.
QV_FONT_UMING=/usr/share/fonts/truetype/arphic/uming.ttc
QV_FONT_ZENHEI=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc

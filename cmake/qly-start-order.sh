#!/bin/sh
# Remakes the list of the functions a start of the program runs (app/start-order.txt), which its
# Release and RelWithDebInfo links place together (cmake/QlyStartOrder.cmake).
#   sh cmake/qly-start-order.sh <built program> [order file]
# Runs the program under callgrind from launch to its shown window and its end (QLY_QUIT_AFTER_SHOW):
# a first start in new settings and data folders and a second one in the same folders, offscreen
# and, with xvfb-run installed, on a display too (xcb); and a start whose window is left alone for
# 20 s (its timers run) before the program is ended as the system ends it (SIGTERM). Keeps the
# functions of the program itself that ran, by the names its object files give them, each once, in
# the order callgrind wrote them.
# Needs valgrind. Run it on a Release build of the current sources: a list from older sources only
# costs speed (names that no longer exist match nothing).
#   sh cmake/qly-start-order.sh --check <built program> <order file>
# checks instead that the program's link took the order: nearly all of the first functions of its
# .text are listed ones (a test of the build runs it; the link falls back to the usual one with
# only a warning where the linker's script cannot be read).
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() { # <program> <order file>
  program=$1 list=$2
  # Addresses as nm and readelf print them (16 hex digits), compared as text.
  start=$(readelf -SW "$program" | sed -n 's/.* \.text  *PROGBITS  *\([0-9a-f]*\) .*/\1/p')
  if [ -z "$start" ]; then
    echo "$program: no .text section found" >&2
    return 1
  fi
  nm --defined-only "$program" | awk -v start="$start" '
    ($2 == "T" || $2 == "t" || $2 == "W" || $2 == "w") && $1 >= start { print $1, $3 }' >"$work/functions"
  grep -v '^#' "$list" >"$work/listed" || true
  # The addresses of the listed functions the program has, and as many first functions of .text.
  awk 'NR == FNR { listed[$1] = 1; next } listed[$2] { print $1 }' "$work/listed" "$work/functions" \
    | sort -u >"$work/placed"
  awk '{ print $1 }' "$work/functions" | sort -u >"$work/all"
  n=$(wc -l <"$work/placed")
  if [ "$n" -lt 100 ]; then
    echo "$program: only $n functions of $list are in it; remake the list (cmake/qly-start-order.sh)" >&2
    return 1
  fi
  first=$(head -n "$n" "$work/all" | sort - "$work/placed" | uniq -d | wc -l)
  echo "$first of the first $n functions of .text in $program are listed ones ($n of $list are in it)"
  # Four in five: a few of the first are the C runtime's. A link without the order has about one
  # in thirty there (the share of the listed functions among all).
  if [ $((first * 5)) -lt $((n * 4)) ]; then
    echo "$program was linked without the order of $list" >&2
    return 1
  fi
}

if [ "${1:-}" = --check ]; then
  check "${2:?usage: qly-start-order.sh --check <built program> <order file>}" "${3:?order file}"
  exit
fi

program=${1:?usage: qly-start-order.sh <built program> [order file]}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root/app/start-order.txt}
program=$(cd "$(dirname "$program")" && pwd -P)/$(basename "$program")

run() { # <folder> <platform> [xvfb-run -a]; with $idle set, the window stays that many seconds
  dir=$1 platform=$2
  shift 2
  mkdir -p "$dir/config" "$dir/data" "$dir/cache" "$dir/state" "$dir/run"
  chmod 700 "$dir/run"
  quit=QLY_QUIT_AFTER_SHOW=1
  [ -z "${idle:-}" ] || quit="-u QLY_QUIT_AFTER_SHOW"
  n=$(ls "$work" | grep -c '^cg\.' || true)
  env $quit XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
      XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/run" QT_QPA_PLATFORM="$platform" \
      "$@" valgrind --tool=callgrind \
      --demangle=no --compress-strings=no --compress-pos=no --dump-line=no \
      --callgrind-out-file="$work/cg.$n" "$program" >/dev/null 2>&1 &
  pid=$!
  if [ -n "${idle:-}" ]; then
    # The window shown and left alone (its timers run), then ended as the system ends it.
    sleep "$idle"
    kill -TERM "$pid" 2>/dev/null || true
  fi
  wait "$pid" || true
}

run "$work/offscreen" offscreen
run "$work/offscreen" offscreen
idle=20 run "$work/offscreen" offscreen
if command -v xvfb-run >/dev/null 2>&1; then
  run "$work/xcb" xcb xvfb-run -a
  run "$work/xcb" xcb xvfb-run -a
fi

# The program's own function symbols: only these have sections the link can place.
nm --defined-only "$program" | awk '$2 == "T" || $2 == "t" || $2 == "W" || $2 == "w" { print $3 }' \
  | sort -u >"$work/symbols"
{
  echo "# The functions one start of the program runs, placed together by its link"
  echo "# (cmake/QlyStartOrder.cmake). Made by cmake/qly-start-order.sh; a stale list only costs speed."
  # A cost block's functions belong to the last object named before them ("ob="); calls name
  # their callee's object as "cob=" and are skipped.
  for f in "$work"/cg.*; do
    awk -v prog="$program" '
      /^ob=/ { ob = substr($0, 4); next }
      /^fn=/ { if (ob == prog) print substr($0, 4) }' "$f"
  done | awk 'NR == FNR { known[$0] = 1; next } known[$0] && !seen[$0]++' "$work/symbols" -
  # The resolvers of functions compiled for several processors run at every start, while the
  # loader relocates the program (before callgrind names the program's functions).
  nm --defined-only "$program" | awk '$2 == "i" { print $3; print $3 ".resolver" }' | sort -u
} >"$out.new"
mv "$out.new" "$out"
echo "$(grep -vc '^#' "$out") functions in $out"

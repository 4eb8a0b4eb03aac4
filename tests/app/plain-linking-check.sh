#!/bin/sh
# Checks that the plain-linked program has none of the first-call stubs and names libcurl in its
# own needed list, and (so that the check can tell the two builds apart) that the program with
# the stubs has them and leaves libcurl out.
# Usage: plain-linking-check.sh <plain program> <program with first-call stubs> <nm> <readelf>
set -eu
plain=$1 lazy=$2 nm=$3 readelf=$4
# Each listing is read whole before it is searched: a failing nm or readelf ends the check
# (set -e), and grep -q quitting early cannot kill the reader with SIGPIPE.
plain_symbols=$("$nm" "$plain")
lazy_symbols=$("$nm" "$lazy")
plain_dynamic=$("$readelf" -dW "$plain")
lazy_dynamic=$("$readelf" -dW "$lazy")
status=0
if printf '%s\n' "$plain_symbols" | grep -q QlyLazyResolve; then
  echo "$plain still has the first-call stubs" >&2; status=1
fi
if ! printf '%s\n' "$plain_dynamic" | grep -q 'NEEDED.*\[libcurl\.so\.4\]'; then
  echo "$plain does not link libcurl itself" >&2; status=1
fi
if ! printf '%s\n' "$lazy_symbols" | grep -q QlyLazyResolve; then
  echo "$lazy has no first-call stubs: the check cannot tell the builds apart" >&2; status=1
fi
if printf '%s\n' "$lazy_dynamic" | grep -q 'NEEDED.*\[libcurl\.so\.4\]'; then
  echo "$lazy links libcurl at start" >&2; status=1
fi
[ $status -ne 0 ] || echo "plain-linked: $plain"
exit $status

#!/usr/bin/env bash
# scripts/run on a fresh stand-in PC with the programs of this build: the summary counts the
# firewall rules once the service has taken in what scripts/run put there, so the count is the
# one the service keeps laid afterwards.
#
#   run_summary.sh <source folder> <build folder>
set -euo pipefail
src=$1
build=$2
pc=$build/windows/cmd/corvane-pc/corvane-pc
work=$(mktemp -d)
export CORVANE_PC=$work/pc
cleanup() {
  "$pc" service stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$CORVANE_PC"
summary=$(DISPLAY='' WAYLAND_DISPLAY='' CORVANE_BUILD="$build" "$src/scripts/run")
said=$(sed -n 's/^  Firewall: *\([0-9]*\) rules laid.*/\1/p' <<<"$summary")
[ -n "$said" ] || fail "the summary gives no count: $summary"
# Past the service's next look at what runs (every 10 seconds while it learns) and a few ticks.
sleep 14
laid=$("$pc" filters | wc -l)
[ "$said" = "$laid" ] || fail "the summary said $said rules, the service lays $laid: $summary"
echo "ok: the summary's $said rules are the rules the service lays afterwards"

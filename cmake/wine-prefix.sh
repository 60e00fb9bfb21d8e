#!/usr/bin/env bash
# make|remove <prefix>: makes a fresh wine prefix (once, before the test programs start in
# parallel, so that none of them races wine's first-use set-up) and starts its wine server to
# stay up until the end of the run, with wine's own system programs, so that a service started
# under wine's service manager outlives the command that started it; or stops its wine server
# and removes it.
set -euo pipefail
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $1 in
  make)
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wineserver -w
    wineserver -p >/dev/null 2>&1 </dev/null
    # The persistent server keeps wine's own system programs (its service manager, its device
    # hosts) running for the whole run; whichever program starts them first hands them its
    # output, which ctest would then wait on until that test's time-out. They start here, on
    # nothing, instead.
    wine cmd /c exit >/dev/null 2>&1 </dev/null
    ;;
  remove)
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    ;;
  *)
    echo "usage: $0 make|remove <prefix>" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Starts or stops the service program on the stand-in PC named by CORVANE_PC the way
# scripts/run does: a fresh PC when the folder is empty, the program put where the installer
# puts it, started under the PC's service manager; start returns once the service answers.
#   pc_service.sh start CORVANE-PC-TOOL CORVANE-SVC-PROGRAM
#   pc_service.sh stop CORVANE-PC-TOOL
set -euo pipefail
verb=$1
pc=$2
: "${CORVANE_PC:?CORVANE_PC names the stand-in PC}"

case $verb in
  start)
    program=$3
    if [ -z "$(ls -A "$CORVANE_PC" 2>/dev/null)" ]; then "$pc" new "$CORVANE_PC" >/dev/null; fi
    svc="$CORVANE_PC/drive/c/Program Files/Corvane/corvane-svc.exe"
    mkdir -p "$(dirname "$svc")"
    cp "$program" "$svc.new" && mv "$svc.new" "$svc"
    "$pc" service install "$svc" >/dev/null
    "$pc" service start >/dev/null
    # Bounded by the clock, not by tries: on a loaded machine each try of the sanitizer build
    # takes a good part of a second.
    until_s=$((SECONDS + 180))
    while ((SECONDS < until_s)); do
      "$svc" call '{"op":"state"}' >/dev/null 2>&1 && exit 0
      sleep 0.1
    done
    echo "pc_service.sh: the service did not answer" >&2
    exit 1
    ;;
  stop)
    "$pc" service stop >/dev/null
    ;;
  *)
    echo "usage: pc_service.sh start|stop ..." >&2
    exit 2
    ;;
esac

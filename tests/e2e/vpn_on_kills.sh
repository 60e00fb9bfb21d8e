#!/usr/bin/env bash
# Kills of the real service at random moments while it switches the VPN on, on a fresh
# stand-in PC: whenever book.json says the VPN is on, the standing kill switch keeps a program
# outside the tunnel in, while the service is down and after it starts again.
#
#   vpn_on_kills.sh <corvane-svc> <corvane-pc> [ROUNDS]
set -euo pipefail
built_svc=$1
pc=$2
rounds=${3:-20}

source "$(dirname "$0")/stand_in.sh"
put_service "$built_svc"
app='\device\harddiskvolume3\program files\mozilla firefox\firefox.exe'
"$pc" service install "$svc"
put_profile member

service_pid() { sed -n 's/.*"pid":\([0-9]*\).*/\1/p' "$CORVANE_PC/services/Corvane/status.json"; }
says_on() { "$pc" data book.json | python3 -c 'import json,sys; sys.exit(0 if json.load(sys.stdin)["vpnOn"] else 1)'; }
laid() { "$pc" filters | grep persistent | grep '"Corvane h:stop"' >/dev/null; }
blocked() { "$pc" classify "$app" 93.184.216.34 tcp 443 | grep '^block ' >/dev/null; }

on=0 off_laid=0 off_open=0
start_service
for round in $(seq "$rounds"); do
  # Kill somewhere from before the request arrives to after the answer: the caller takes about
  # a quarter of a second to start and send it, the switch-on some tens of milliseconds more.
  "$svc" call '{"op":"vpn","on":true}' >/dev/null 2>&1 &
  caller=$!
  sleep "0.$((150 + RANDOM % 450))"
  kill -9 "$(service_pid)"
  wait "$caller" || true
  for _ in $(seq 100); do "$pc" service status | grep '^stopped' >/dev/null && break; sleep 0.05; done
  "$pc" service status | grep '^stopped' >/dev/null || fail "round $round: the manager did not see the service end"
  was_on=false
  if says_on; then
    was_on=true
    on=$((on + 1))
    laid && blocked || fail "round $round: book.json says the VPN is on, but the PC is open: $("$pc" filters)"
  elif laid; then
    off_laid=$((off_laid + 1))
    blocked || fail "round $round: the standing set is laid but the PC is open"
  else
    off_open=$((off_open + 1))
  fi
  start_service
  if $was_on; then blocked || fail "round $round: open after the start with the VPN on"; fi
  "$svc" call '{"op":"vpn","on":false}' | grep '"ok":true' >/dev/null || fail "round $round: the VPN did not switch off"
done
ok "killed $rounds times while switching the VPN on: never open; book.json said on $on times (switch laid each time), off with the switch already laid $off_laid times, off before it $off_open times"
echo "VPN-on kills end to end: all passed"

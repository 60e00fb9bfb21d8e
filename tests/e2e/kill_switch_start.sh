#!/usr/bin/env bash
# The standing kill switch across starts of the real service that a power cut ends after each
# of its writes of the filtering engine's state in turn: every time, the standing rules are
# whole, a program outside the tunnel is kept in and the VPN server stays reachable. Then the
# filtering engine's service restarts under a running service with Block everything on: its
# rules are back within 35 s with no change made, and the error sentences are gone.
#
#   kill_switch_start.sh <corvane-svc> <corvane-pc>
set -euo pipefail
built_svc=$1
pc=$2

source "$(dirname "$0")/stand_in.sh"

put_service "$built_svc"
"$pc" service install "$svc"
start_service
"$pc" service stop >/dev/null
put_profile
book_says_vpn_on

# The standing rules by name and layer, as they lie in the engine now.
standing() { "$pc" filters >"$work/filters"; grep persistent "$work/filters" | grep -o '"Corvane h:[^"]*" connect-v[46]' | sort; }
# Once the tunnel is up the standing set is complete; it does not change after that.
settled() {
  start_service
  for _ in $(seq 300); do
    [ -n "$("$pc" adapters)" ] && grep -q '"Corvane h:tunnel' <<<"$(standing)" && return 0
    sleep 0.1
  done
  fail "the standing kill switch did not follow the tunnel: $("$pc" filters)"
}
settled
"$pc" service stop >/dev/null
want=$(standing)
[ "$(wc -l <<<"$want")" -ge 6 ] || fail "too few standing rules: $want"

app='\device\harddiskvolume3\program files\mozilla firefox\firefox.exe'
whole() {  # WHEN
  [ "$(standing)" = "$want" ] || fail "$1: the standing kill switch is not whole: $(cat "$work/filters")"
  "$pc" classify "$app" 93.184.216.34 tcp 443 | grep '^block ' >/dev/null || fail "$1: a program outside the tunnel got out"
  "$pc" classify '\device\harddiskvolume3\windows\system32\svchost.exe' 203.0.113.1 udp 51820 | grep '^permit' >/dev/null ||
    fail "$1: the VPN server is cut off"
}
whole "stopped"

# Cut after the 1st, 2nd, ... write until a start runs through without reaching the cut.
cut=$CORVANE_PC/filtering/cut-after
cuts=0
for n in $(seq 200); do
  "$pc" filters-cut "$n"
  "$pc" service start >/dev/null 2>&1 || true
  for _ in $(seq 300); do
    [ -e "$cut" ] || break
    "$pc" service status | grep '^stopped' >/dev/null && break
    if [ -n "$("$pc" adapters)" ] && "$svc" call '{"op":"state"}' >/dev/null 2>&1; then
      sleep 3
      [ -e "$cut" ] && break
    fi
    sleep 0.1
  done
  if [ -e "$cut" ]; then
    "$pc" filters-cut 0
    whole "a start that ran through"
    break
  fi
  for _ in $(seq 100); do "$pc" service status | grep '^stopped' >/dev/null && break; sleep 0.1; done
  "$pc" service status | grep '^stopped' >/dev/null || fail "the service outlived its cut"
  whole "cut after write $n"
  cuts=$n
done
[ "$cuts" -ge 3 ] || fail "only $cuts cuts before the start ran through"
ok "a start cut off after each of its $cuts writes of the engine's state leaves the standing kill switch whole"

# The engine's service restarts under Block everything: the rules come back with no change.
"$svc" call '{"op":"blockAll","on":true}' | grep '"ok":true' >/dev/null || fail "Block everything"
working() { "$pc" filters | grep -Evc " (persistent|boot-time)$" || true; }
before=$(working)
[ "$before" -gt 0 ] || fail "no working rules under Block everything"
"$pc" filters-engine stop
"$pc" filters-engine start
[ "$(working)" = 0 ] || fail "the working rules outlived the engine's restart"
restarted=$SECONDS
while [ $((SECONDS - restarted)) -lt 35 ] && [ "$(working)" != "$before" ]; do sleep 0.5; done
back=$((SECONDS - restarted))
[ "$(working)" = "$before" ] || fail "the rules were not back 35 s after the engine's restart: $("$pc" filters)"
"$svc" call '{"op":"state"}' >"$work/state"
grep -q '"wallError":""' "$work/state" || fail "the wall's sentence stayed: $(grep -o '"wallError":"[^"]*"' "$work/state")"
grep -q '"stopsError"' "$work/state" && fail "the stopped connections' sentence stayed"
ok "Block everything is back $back s after the engine's restart, with no change made"

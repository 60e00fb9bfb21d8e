#!/usr/bin/env bash
# The kill switch while Windows starts, through the real service on fresh stand-in PCs. On a PC
# whose book says VPN on, a program outside the tunnel is kept in from the PC's start until the
# filtering engine's service runs (only the boot-time rules are in force then) and afterwards
# (the persistent ones), while loopback and the VPN server stay reachable. Release, and the VPN
# switched off, take the boot-time form away with the standing set; on a PC whose book says VPN
# off the program gets out while the PC starts.
#
#   boot_kill_switch.sh <corvane-svc> <corvane-pc>
set -euo pipefail
built_svc=$1
pc=$2

source "$(dirname "$0")/stand_in.sh"

app='\device\harddiskvolume3\program files\mozilla firefox\firefox.exe'
svchost='\device\harddiskvolume3\windows\system32\svchost.exe'

# verdict APP REMOTE PROTO PORT: "block <rule>" or "permit [<rule>]".
verdict() { "$pc" classify "$@"; }
kept_in() {  # WHEN
  local v
  v=$(verdict "$app" 93.184.216.34 tcp 443)
  [[ $v == "block Corvane h:stop" ]] || fail "$1: a program outside the tunnel got out ($v)"
  v=$(verdict "$svchost" 203.0.113.1 udp 51820)
  [[ $v == permit* ]] || fail "$1: the VPN server is cut off ($v)"
  v=$(verdict "$app" 127.0.0.1 tcp 8080)
  [[ $v == permit* ]] || fail "$1: loopback is cut off ($v)"
}
gets_out() {  # WHEN
  local v
  v=$(verdict "$app" 93.184.216.34 tcp 443)
  [[ $v == permit* ]] || fail "$1: a program is kept in ($v)"
}
boot_rules() { "$pc" filters | grep -c ' boot-time$' || true; }
standing_rules() { "$pc" filters | grep -c ' persistent$' || true; }
booting() { "$pc" filters | grep '^(the PC is starting' >/dev/null; }

# A fresh PC whose book says VPN on, with a profile; the service lays the standing set and its
# boot-time form.
put_service "$built_svc"
"$pc" service install "$svc"
start_service
"$pc" service stop >/dev/null
put_profile
book_says_vpn_on
start_service
for _ in $(seq 300); do
  [ "$(boot_rules)" -gt 0 ] && [ "$(boot_rules)" = "$(standing_rules)" ] && break
  sleep 0.1
done
laid=$(boot_rules)
[ "$laid" -gt 0 ] && [ "$laid" = "$(standing_rules)" ] ||
  fail "the standing set has no whole boot-time form: $("$pc" filters)"

"$pc" boot
"$pc" service status | grep '^stopped' >/dev/null || fail "the service outlived the PC's shutdown"
booting || fail "the PC is not starting: $("$pc" filters)"
kept_in "while Windows starts, before the engine's service"
"$pc" filters-engine start
booting && fail "the engine's service runs, but the PC still reads as starting"
kept_in "once the engine's service runs, before Corvane's"
ok "VPN on: $laid boot-time rules keep a program outside the tunnel in while Windows starts, and the persistent ones after"

# Release takes both forms away; the service's next start lays them again.
start_service
"$svc" release >/dev/null || fail "release failed"
[ "$(boot_rules)" = 0 ] && [ "$(standing_rules)" = 0 ] || fail "release left rules: $("$pc" filters)"
"$pc" boot
gets_out "while Windows starts after release"
"$pc" filters-engine start
start_service
for _ in $(seq 300); do [ "$(boot_rules)" = "$laid" ] && break; sleep 0.1; done
[ "$(boot_rules)" = "$laid" ] || fail "the next start did not lay the boot-time form again: $("$pc" filters)"

# The VPN switched off takes them away too.
"$svc" call '{"op":"vpn","on":false}' | grep '"ok":true' >/dev/null || fail "the VPN did not switch off"
[ "$(boot_rules)" = 0 ] && [ "$(standing_rules)" = 0 ] || fail "VPN off left rules: $("$pc" filters)"
"$pc" boot
gets_out "while Windows starts after the VPN went off"
"$pc" filters-engine start
ok "release and VPN off take the boot-time form away with the standing set"

# A fresh PC whose book says VPN off.
"$pc" service stop >/dev/null 2>&1 || true
rm -rf "$CORVANE_PC"
put_service "$built_svc"
"$pc" service install "$svc"
start_service
[ "$(boot_rules)" = 0 ] || fail "VPN off, yet boot-time rules: $("$pc" filters)"
"$pc" boot
booting || fail "the PC is not starting"
gets_out "VPN off, while Windows starts"
"$pc" filters-engine start
ok "VPN off: a program gets out while Windows starts"

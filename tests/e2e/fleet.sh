#!/usr/bin/env bash
# The fleet link end to end through the service program on a fresh stand-in PC whose network is
# the client namespace of wg_peer.sh: the admin service runs behind the real WireGuard peer
# (wireguard-go) in the server namespace. The PC is enrolled from an invite through the pipe,
# syncs once through a short-lived tunnel, then with the VPN on its tick reports through the
# PC's own tunnel; each time it takes the admin's rules, signed with the key that came with the
# invite, and the state read back shows them; the tunnel's preshared key rotates. Exits 77 (skipped) where the machine refuses
# network namespaces or lacks the tools.
#
#   fleet.sh <corvane-svc> <corvane-pc> <admin_service>
set -euo pipefail
built_svc=$1
pc=$2
admin=$3

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*"; cat "$work/admin.err" "$work/pc/drive/c/ProgramData/Corvane/last-error.txt" 2>/dev/null || true; exit 1; }
ok() { echo "ok: $* ($SECONDS s)"; }

source "$(dirname "$0")/wg_peer.sh"
peer_tools
peer_up 16
echo "peer up after $SECONDS s"
stop_all() {
  "$pc" service stop >/dev/null 2>&1 || true
  cleanup
}
trap stop_all EXIT

# check WHAT PYTHON-TEST FILE: the JSON in FILE, as r, passes the test.
check() {
  python3 -c "import json, sys; r = json.load(open(sys.argv[1])); sys.exit(0 if ($2) else 1)" "$3" ||
    fail "$1: $(cat "$3")"
}
call() { "$svc" call "$1" >"$work/reply"; }
# reports WHAT PYTHON-TEST: the bodies of the reports the admin service heard, as rs, pass the test.
reports() {
  python3 -c '
import json, sys
rs = [json.loads(l.split(" ", 2)[2]) for l in open(sys.argv[1]) if l.startswith("POST /report ")]
sys.exit(0 if all(list(b) == sorted(b) for b in rs) and ('"$2"') else 1)' "$work/admin.log" ||
    fail "$1: $(cat "$work/admin.log")"
}

# The admin service. The peer already knows the client key of wg_peer.sh at 10.8.0.2, so that
# key is the invite's short-lived identity; the device's own key is let in at 10.8.0.7.
mkdir "$work/admin"
cat >"$work/admin/invite.json" <<JSON
{"privateKey":"$(cat "$work/client.key")","addresses":["10.8.0.2/32"],"serverPublicKey":"$(cat "$work/server.pub")",
 "endpoint":"10.99.0.1:51820"}
JSON
psk=$(wg genpsk)
cat >"$work/admin/profile.json" <<JSON
{"serverPublicKey":"$(cat "$work/server.pub")","presharedKey":"$psk","addresses":["10.8.0.7/32"],"dns":["10.8.0.1"],
 "endpoint":"10.99.0.1:51820","endpoints":["10.99.0.1:51820"],"keepalive":25,"name":"Front desk"}
JSON
publish() { echo "$1" >"$work/admin/rules.new" && mv "$work/admin/rules.new" "$work/admin/rules.json"; }
publish '{"version":3,"rules":{"version":1,"apps":{"win:firefox.exe":{"group":"browsers","wifi":false}}}}'
ip netns exec "$srv" "$admin" "$work/admin" 10.8.0.1:8443 "/var/run/wireguard/$srvdev.sock" \
  >"$work/admin.log" 2>"$work/admin.err" &
pids+=($!)
waitFor 30 "the admin service" test -s "$work/admin/invite.link"

# The stand-in PC sits in the client namespace: the service and the tunnels it makes run there.
export CORVANE_PC=$work/pc
"$pc" new "$CORVANE_PC" >/dev/null
svc="$CORVANE_PC/drive/c/Program Files/Corvane/corvane-svc.exe"
mkdir -p "$(dirname "$svc")" "$CORVANE_PC/drive/c/Program Files/Mozilla Firefox"
# A link rather than a copy where the build and the PC share a file system: the program is large.
ln "$built_svc" "$svc" 2>/dev/null || cp "$built_svc" "$svc"
: >"$CORVANE_PC/drive/c/Program Files/Mozilla Firefox/firefox.exe"
"$pc" start 'C:\Program Files\Mozilla Firefox\firefox.exe' >/dev/null
"$pc" tunnel-netns "$cli"
"$pc" service install "$svc"
ip netns exec "$cli" "$pc" service start | grep -x running >/dev/null || fail "the service did not start"
waitFor 10 "the service's pipe" "$svc" call '{"op":"state"}'
app='\device\harddiskvolume3\program files\mozilla firefox\firefox.exe'
"$pc" classify "$app" 93.184.216.34 tcp 443 | grep '^permit' >/dev/null || fail "firefox is blocked before any rules came"

# Enrolment through the pipe: the invite's tunnel reaches the service behind the peer.
call "{\"op\":\"enrol\",\"text\":\"$(cat "$work/admin/invite.link")\",\"name\":\"Front desk\"}"
check "enrol" 'r["ok"] and r["words"] == "This PC is added as Front desk. Turn the VPN on when you want to use it."' \
  "$work/reply"
grep -q '^POST /enrol {"kind":"windows","name":"Front desk","publicKey":"' "$work/admin.log" ||
  fail "the enrolment the service heard: $(cat "$work/admin.log")"
grep -qx 'POST /enrol/done {}' "$work/admin.log" || fail "the enrolment was not confirmed: $(cat "$work/admin.log")"
ip netns exec "$srv" wg show "$srvdev" allowed-ips | grep '10.8.0.7/32' >/dev/null || fail "the device's key is not let in"
"$pc" data profile.sealed | python3 -c 'import json, sys; p = json.load(sys.stdin); sys.exit(0 if p["name"] == "Front desk" and len(p["privateKey"]) == 44 else 1)' ||
  fail "the kept profile"
"$pc" data | grep ' pending.sealed$' >/dev/null && fail "the pending enrolment outlived it"
"$pc" data book.json | python3 -c 'import json, sys; sys.exit(0 if json.load(sys.stdin)["fleetPin"] == sys.argv[1] else 1)' \
  "$(cat "$work/admin/admin.pub")" || fail "the admin's key from the invite is not kept"
call '{"op":"state"}'
check "the state after enrolment" \
  'r["state"]["enrolled"] and r["state"]["device"] == "Front desk" and not r["state"]["vpnOn"] and r["state"]["profile"] == 0' \
  "$work/reply"
ok "enrolled from an invite through a short-lived tunnel to the service behind the peer"

# With the VPN off, the sync asked for through the pipe goes through a short-lived tunnel.
call '{"op":"sync"}'
check "the sync" 'r["ok"] and r["words"] == "New rules from the admin are in use." and r["state"]["profile"] == 3' "$work/reply"
reports "the report" 'len(rs) == 1 and rs[0]["profile"] == 0 and not rs[0]["vpn"] and rs[0]["protection"] and
  rs[0]["version"] and rs[0]["time"].endswith("Z") and not rs[0]["personal"]'
call '{"op":"state"}'
check "the admin's rules in the state" \
  'r["state"]["profile"] == 3 and r["state"]["synced"] > 0 and
   [p["rule"] for p in r["state"]["programs"] if p["id"] == "win:firefox.exe"] == ["no"]' "$work/reply"
"$pc" classify "$app" 93.184.216.34 tcp 443 | grep '^block ' >/dev/null || fail "the admin's block is not laid"
ok "a sync through a short-lived tunnel took the signed rules: in the state and in the filters"

# The admin changes the rules; with the VPN on, the first tick that finds the tunnel connected
# reports through it (a tick never builds a short-lived tunnel) and takes them.
publish '{"version":4,"rules":{"version":1,"apps":{"win:firefox.exe":{"group":"browsers","wifi":true}}}}'
call '{"op":"vpn","on":true}'
check "the VPN on" 'r["ok"]' "$work/reply"
# The reply comes once the adapter stands, but the preshared key, never rotated, is due at once:
# within the first ticks its rotation takes the tunnel down and brings it up again with the new
# key, and a look that falls between finds no interface. So the interface is waited for.
waitFor 10 "the tunnel interface in the PC's namespace" ip -n "$cli" link show Corvane
for _ in $(seq 300); do
  call '{"op":"state"}'
  grep -q '"profile":4,' "$work/reply" && break
  sleep 0.1
done
check "the rules taken by the tick" \
  'r["state"]["connected"] and r["state"]["profile"] == 4 and
   [p["rule"] for p in r["state"]["programs"] if p["id"] == "win:firefox.exe"] == ["yes"]' "$work/reply"
reports "the report with the VPN on" 'len(rs) == 2 and rs[1]["profile"] == 3 and rs[1]["vpn"]'
call '{"op":"notices","after":0}'
check "the notice of the tick" 'any(n["text"] == "New rules from the admin are in use." for n in r["notices"])' "$work/reply"
ok "with the VPN on, the tick reported through the PC's tunnel and took the new rules"

# The preshared key, never rotated, is due at once: through the connected tunnel the PC takes a
# new one, switches to it when the service confirms, brings its tunnel up again with it and,
# connected again, drops the old one.
kept() { "$pc" data profile.sealed >"$work/kept"; }
for _ in $(seq 300); do
  kept
  python3 -c 'import json, sys; p = json.load(open(sys.argv[1])); sys.exit(0 if "otherKey" not in p and p.get("rotated", 0) > 0 else 1)' \
    "$work/kept" && break
  sleep 0.1
done
peer_psk=$(ip netns exec "$srv" wg show "$srvdev" preshared-keys | awk -v k="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["privateKey"])' "$work/kept" | wg pubkey)" '$1 == k {print $2}')
check "the rotated key" "r['presharedKey'] == '$peer_psk' != '$psk' and 'otherKey' not in r and r['rotated'] > 0" "$work/kept"
grep -qx 'POST /rotate' "$work/admin.log" && grep -qx 'POST /rotate/done' "$work/admin.log" ||
  fail "the rotation the service heard: $(cat "$work/admin.log")"
call '{"op":"state"}'
check "connected with the new key" 'r["state"]["connected"]' "$work/reply"
ok "the preshared key rotated through the tunnel, switched and settled"

# Asked again, the sync goes through the connected tunnel and finds nothing new.
call '{"op":"sync"}'
check "the sync in the tunnel" 'r["ok"] and r["state"]["profile"] == 4 and r["state"]["connected"]' "$work/reply"
reports "the third report" 'len(rs) == 3 and rs[2]["profile"] == 4'
ok "a sync through the connected tunnel"
echo "fleet link end to end: all passed"

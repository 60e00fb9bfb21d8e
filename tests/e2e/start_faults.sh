#!/usr/bin/env bash
# The service program's start when what it finds is not what it left, on a fresh stand-in PC:
# a data folder that another account made first (and a link in its place), a damaged VPN
# profile while the kill switch is on, a profile with a damaged key, a damaged book, and a disk
# too full to take a change.
#
#   start_faults.sh <corvane-svc> <corvane-pc>
set -euo pipefail
built_svc=$1
pc=$2

source "$(dirname "$0")/stand_in.sh"
put_service "$built_svc"
data="$CORVANE_PC/drive/c/ProgramData/Corvane"
ann="$CORVANE_PC/drive/c/Users/ann/Documents"
app='\device\harddiskvolume3\program files\mozilla firefox\firefox.exe'
unreadable='The saved VPN profile could not be read. Uninstall Corvane, install it again and add this PC with a new invite.'
mkdir -p "$ann"
"$pc" service install "$svc"

# The entries of the data folder that the service set aside, and the text of each file among them.
aside_texts() { for f in "$data"/*.foreign; do [ -f "$f" ] && [ ! -L "$f" ] && cat "$f" && echo; done; true; }
# The standing rules by name and layer.
standing() {
  "$pc" filters | sed -n 's/^"[^"]*" [0-9]* [a-z]* "\([^"]*\)" \([^ ]*\) .*persistent$/\1 \2/p' | sort
}

# A standard user made the data folder before the service ever ran, open to everyone, with a
# book of their own, a link where the service writes its lock and a folder for updates.
mkdir -p "$data/update"
echo '{"rules":{},"off":true}' >"$data/book.json"
echo 'planted installer' >"$data/update/corvane-setup.exe"
ln -s "$ann" "$data/lock.sealed.new"
chown -R 1000:1000 "$data"
chown -h 1000:1000 "$data/lock.sealed.new"
chmod -R 777 "$data"
start_service
grep -q '"ok":true' "$work/state" || fail "the service does not serve in a folder another account made: $(cat "$work/state")"
[ "$(stat -c '%u %a' "$data")" = "0 700" ] || fail "the folder was not taken back: $(stat -c '%u %a' "$data")"
grep -q '"firewallOff":false' "$work/state" || fail "the planted book was used: $(cat "$work/state")"
aside_texts | grep -x '{"rules":{},"off":true}' >/dev/null || fail "the planted book was not set aside: $(ls -la "$data")"
[ "$(find "$data" -maxdepth 1 -name '*.foreign' | wc -l)" = 3 ] || fail "not all of it was set aside: $(ls -la "$data")"
[ -z "$(ls -A "$ann")" ] || fail "something was written through the link: $(ls -la "$ann")"
[ ! -e "$data/last-error.txt" ] || fail "the run failed: $(cat "$data/last-error.txt")"
[ "$(stat -c %u "$data/book.json")" = 0 ] || fail "the service did not write its own book"
ok "a data folder another account made first: taken back, what it held set aside unread, the service runs"

# A link in the folder's place: set aside as a link, never followed, and a folder made.
"$pc" service stop >/dev/null
mv "$data" "$work/kept-data"
ln -s "$ann" "$data"
start_service
[ -d "$data" ] && [ ! -L "$data" ] || fail "the data folder is still the link"
[ -z "$(ls -A "$ann")" ] || fail "something was written through the link: $(ls -la "$ann")"
find "$CORVANE_PC/drive/c/ProgramData" -maxdepth 1 -name '*.foreign' -type l | grep . >/dev/null || fail "the link was not set aside"
"$pc" service stop >/dev/null
rm -rf "$data"
mv "$work/kept-data" "$data"
ok "a link in the data folder's place: set aside, never followed, the service runs"

# The kill switch on with a member's profile; stopped, the standing rules hold.
put_profile member
start_service
"$svc" call '{"op":"vpn","on":true}' >/dev/null
for _ in $(seq 300); do "$pc" filters | grep 'h:server' >/dev/null && break; sleep 0.1; done
"$pc" service stop >/dev/null
standing >"$work/standing-before"
grep -q '^Corvane h:stop ' "$work/standing-before" || fail "no standing kill switch: $("$pc" filters)"

# The profile damaged while the service was down: the standing set stays as it was laid, the
# PC stays shut, and the state says why.
printf 'CVDP damaged' >"$data/profile.sealed"
start_service
grep -qF "\"vpnError\":\"$unreadable\"" "$work/state" || fail "the state does not say why: $(cat "$work/state")"
standing >"$work/standing-after"
diff "$work/standing-before" "$work/standing-after" >/dev/null ||
  fail "the standing set changed: $(diff "$work/standing-before" "$work/standing-after")"
"$pc" classify "$app" 93.184.216.34 tcp 443 | grep '^block ' >/dev/null || fail "the PC opened with a damaged profile"
"$pc" service stop >/dev/null
"$pc" classify "$app" 93.184.216.34 tcp 443 | grep '^block ' >/dev/null || fail "the PC opened when the service stopped"
start_service
"$svc" call '{"op":"vpn","on":false}' | grep '"ok":true' >/dev/null || fail "the VPN could not be switched off"
[ -z "$(standing)" ] || fail "switching the VPN off left standing rules: $(standing)"
ok "a damaged profile with the kill switch on: the standing set holds, the state says why, VPN off opens"

# A profile whose key is damaged, with the VPN on: the run serves, so the start succeeds; the
# trouble is in the service's output, the state names the way out, and last-error.txt, which
# tells of failed runs, is not written.
"$pc" service stop >/dev/null
sed 's|"privateKey":"[^"]*"|"privateKey":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ=="|' "$work/profile.json" >"$work/damaged-key.json"
"$pc" data-put profile.sealed <"$work/damaged-key.json"
start_service
"$svc" call '{"op":"vpn","on":true}' >/dev/null
"$pc" service stop >/dev/null
rm -f "$data/last-error.txt"
output="$CORVANE_PC/services/Corvane/output.txt"
: >"$output"
"$pc" service start >"$work/start" 2>&1 || fail "a start with a damaged key was reported failed: $(cat "$work/start")"
grep -x running "$work/start" >/dev/null || fail "the start did not say running: $(cat "$work/start")"
for _ in $(seq 100); do grep -q 'vpn start' "$output" && break; sleep 0.1; done
grep -x 'corvane-svc: vpn start: a key in the VPN profile is damaged' "$output" >/dev/null ||
  fail "the trouble is not in the service's output: $(cat "$output")"
"$svc" call '{"op":"state"}' >"$work/state"
grep -qF '"vpnError":"The VPN profile on this PC is damaged, so the VPN cannot start. Ask the admin for a new invite and add this PC with it."' "$work/state" ||
  fail "the state does not name the way out: $(cat "$work/state")"
[ ! -e "$data/last-error.txt" ] || fail "a trouble of a serving run was written as a failed run: $(cat "$data/last-error.txt")"
"$svc" call '{"op":"vpn","on":false}' >/dev/null
ok "a damaged key: the start succeeds, the trouble is in the service's output, last-error.txt stays away"

# A damaged book: its bytes kept aside at once (an older copy stays, the new damage is the
# latest), book.json left as it is and a notice says so; switching the VPN off then starts
# again with the starting rules.
"$pc" service stop >/dev/null
"$pc" data-put profile.sealed <"$work/profile.json"
echo 'an older damaged book' >"$data/book.json.damaged"
printf '{ "rules": damaged' >"$data/book.json"
start_service
[ "$(cat "$data/book.json.damaged")" = 'an older damaged book' ] || fail "the older copy went: $(cat "$data/book.json.damaged")"
[ "$(cat "$data/book.json.damaged.latest")" = '{ "rules": damaged' ] || fail "the damaged book was not kept"
[ "$(cat "$data/book.json")" = '{ "rules": damaged' ] || fail "the damaged book was written over"
grep -q '"bookNote":"The saved rules could not be read because book.json is damaged.' "$work/state" ||
  fail "the state has no note: $(cat "$work/state")"
"$svc" call '{"op":"notices","after":0}' | grep 'kept as book.json.damaged.latest' >/dev/null || fail "no notice says where the book went"
"$svc" call '{"op":"vpn","on":false}' | grep '"ok":true' >/dev/null || fail "the VPN could not be switched off"
"$pc" data book.json | python3 -c 'import json,sys; json.load(sys.stdin)' || fail "no new book.json"
ok "a damaged book: kept aside, left as it is until the VPN is switched off, the note and a notice"

# A full disk: a change that cannot be saved is undone, so the answer, the state, the laid
# filters and book.json agree, also after a restart. (A small filesystem over the data folder
# stands for the full disk; only root may mount one.)
"$pc" service stop >/dev/null
cp -a "$data" "$work/data-copy"
cleanup() {
  "$pc" service stop >/dev/null 2>&1 || true
  # The stopped service's last handles may close a moment after the stop answers; a lazy
  # unmount then detaches the small filesystem as soon as they do.
  umount "$data" 2>/dev/null || umount -l "$data" 2>/dev/null || true
  stand_in_cleanup
}
if ! mount -t tmpfs -o size=1m,mode=700 tmpfs "$data" 2>/dev/null; then
  echo "skipped: a full disk needs root to mount a small filesystem"
  echo "start faults end to end: all passed"
  exit 0
fi
cp -a "$work/data-copy/." "$data/"
start_service
grep -q '"keepNet":true' "$work/state" || fail "the network connection is not kept on: $(cat "$work/state")"
dd if=/dev/zero of="$data/filler" bs=4k 2>/dev/null || true
"$svc" call '{"op":"keepNet","on":false}' >"$work/answer"
grep -q '"ok":false,"words":"Not saved: Windows did not keep the file."' "$work/answer" ||
  fail "a change that was not saved: $(head -c 300 "$work/answer")"
grep -q '"keepNet":true' "$work/answer" || fail "the state holds the change that was not saved"
"$pc" filters | grep '"Corvane p:net:core"' >/dev/null || fail "the plan holds the change that was not saved"
"$pc" data book.json | grep '"keepNetOff": true' >/dev/null && fail "book.json holds the change"
"$pc" service stop >/dev/null
start_service
grep -q '"keepNet":true' "$work/state" || fail "the restart has another book than the answer said"
rm "$data/filler"
"$svc" call '{"op":"keepNet","on":false}' | grep '"ok":true' >/dev/null || fail "the change once there is room"
"$pc" filters | grep '"Corvane p:net:core"' >/dev/null && fail "the saved change is not laid"
"$pc" data book.json | grep '"keepNetOff": true' >/dev/null || fail "book.json does not hold the saved change"
ok "a full disk: the change is undone, answer, state, filters and book.json agree"
echo "start faults end to end: all passed"

#!/usr/bin/env bash
# The book that cannot be read, through the real service on a fresh stand-in PC, after a run
# with the VPN on: damaged, damaged again, and unreadable (its read fails). Each time the
# standing kill switch stays, book.json stays as it was, the state says why, and the user's
# book is back by itself once the file reads again; the first damaged copy outlives the second
# damage. Switching the VPN off starts again with the starting rules. Then a release whose
# commit the filtering engine refuses fails, says so and leaves the PC closed.
#
#   book_faults.sh <corvane-svc> <corvane-pc>
set -euo pipefail
built_svc=$1
pc=$2

source "$(dirname "$0")/stand_in.sh"
put_service "$built_svc"
data="$CORVANE_PC/drive/c/ProgramData/Corvane"
app='\device\harddiskvolume3\program files\mozilla firefox\firefox.exe'
"$pc" service install "$svc"
put_profile member

# The standing rules by name and layer.
standing() {
  "$pc" filters | sed -n 's/^"[^"]*" [0-9]* [a-z]* "\([^"]*\)" \([^ ]*\) .*persistent$/\1 \2/p' | sort
}
closed() {  # WHEN
  "$pc" classify "$app" 93.184.216.34 tcp 443 | grep '^block ' >/dev/null || fail "$1: a program outside the tunnel got out"
}
state_says() {  # TEXT WHEN
  grep -qF -- "$1" "$work/state" || fail "$2: the state does not hold $1: $(head -c 600 "$work/state")"
}
# Waits up to 45 s for the user's book to be in use again; sets $took to the seconds it took.
book_back() {  # WHEN
  local from=$SECONDS
  while [ $((SECONDS - from)) -lt 45 ]; do
    "$svc" call '{"op":"state"}' >"$work/state" 2>/dev/null || true
    if grep -q '"usbScan":true' "$work/state" && grep -q '"bookNote":""' "$work/state"; then
      took=$((SECONDS - from))
      return 0
    fi
    sleep 1
  done
  fail "$1: the user's book did not come back: $(head -c 600 "$work/state")"
}
# The user's book, marked with a switch the starting book never has, and the VPN on.
start_service
"$svc" call '{"op":"usbAuto","on":true}' | grep '"ok":true' >/dev/null || fail "the USB switch"
"$svc" call '{"op":"vpn","on":true}' | grep '"ok":true' >/dev/null || fail "the VPN did not switch on"
"$pc" service stop >/dev/null
cp "$data/book.json" "$work/users-book"
standing >"$work/standing-before"
grep -q '^Corvane h:server ' "$work/standing-before" || fail "no standing kill switch: $("$pc" filters)"
closed "stopped with the VPN on"

damaged='{ "rules": damaged by a power cut'
why_damaged='The saved rules could not be read because book.json is damaged.'
kept='The VPN'"'"'s kill switch stays closed meanwhile.'

# Damaged: the standing set as it was, the file as it is, a copy, and the state says why.
printf '%s' "$damaged" >"$data/book.json"
start_service
state_says "\"bookNote\":\"$why_damaged" "damaged"
state_says "$kept" "damaged"
state_says '"vpnOn":true' "damaged"
diff "$work/standing-before" <(standing) >/dev/null || fail "damaged: the standing set changed: $(diff "$work/standing-before" <(standing))"
closed "damaged"
[ "$(cat "$data/book.json")" = "$damaged" ] || fail "damaged: book.json was written over"
[ "$(cat "$data/book.json.damaged")" = "$damaged" ] || fail "damaged: no copy was kept"
"$svc" call '{"op":"notices","after":0}' | grep "$why_damaged" >/dev/null || fail "damaged: no notice says why"
refused=$("$svc" call '{"op":"localNet","on":true}')
grep -q '"ok":false' <<<"$refused" || fail "damaged: a change was saved over the book: $refused"
"$pc" service stop >/dev/null
closed "damaged, stopped"
[ "$(cat "$data/book.json")" = "$damaged" ] || fail "damaged, stopped: book.json was written over"
ok "a damaged book after a VPN-on run: the standing set stays, book.json stays, a copy, the state says why"

# A second damage before the user acts: the first copy stays, the second is the latest.
printf 'damaged again' >"$data/book.json"
start_service
state_says "\"bookNote\":\"$why_damaged" "damaged again"
[ "$(cat "$data/book.json.damaged")" = "$damaged" ] || fail "damaged again: the first copy is gone: $(cat "$data/book.json.damaged")"
[ "$(cat "$data/book.json.damaged.latest")" = 'damaged again' ] || fail "damaged again: no copy of the second damage"
closed "damaged again"
# The user puts the book back while the service runs.
cp "$work/users-book" "$data/book.json"
book_back "put back"
state_says '"vpnOn":true' "put back"
diff "$work/standing-before" <(standing) >/dev/null || fail "put back: the standing set changed"
closed "put back"
ok "two damages in a row keep the first copy; the user's book put back is in use again $took s later"

# Unreadable: the read fails (a folder in the file's place stands for a bad sector).
"$pc" service stop >/dev/null
mv "$data/book.json" "$work/held-book"
mkdir "$data/book.json"
start_service
state_says '"bookNote":"Windows could not read the saved rules in book.json.' "unreadable"
state_says "$kept" "unreadable"
state_says '"vpnOn":true' "unreadable"
diff "$work/standing-before" <(standing) >/dev/null || fail "unreadable: the standing set changed"
closed "unreadable"
"$pc" service stop >/dev/null
closed "unreadable, stopped"
start_service
[ -d "$data/book.json" ] && [ -z "$(ls -A "$data/book.json")" ] || fail "unreadable: book.json was touched"
rmdir "$data/book.json"
mv "$work/held-book" "$data/book.json"
book_back "readable again"
closed "readable again"
cmp "$data/book.json" "$work/users-book" >/dev/null || fail "readable again: book.json changed"
ok "an unreadable book after a VPN-on run: the standing set stays, the file untouched, the state says why, the book back $took s after it reads"

# Switching the VPN off on purpose starts again with the starting rules, and only then opens.
"$pc" service stop >/dev/null
printf 'damaged a third time' >"$data/book.json"
start_service
state_says "\"bookNote\":\"$why_damaged" "damaged a third time"
"$svc" call '{"op":"vpn","on":false}' >"$work/state"
state_says '"ok":true' "VPN off"
state_says '"bookNote":"The saved rules could not be read, so Corvane started again with the starting rules."' "VPN off"
"$pc" data book.json | python3 -c 'import json,sys; b=json.load(sys.stdin); sys.exit(0 if b["vpnOn"] is False else 1)' ||
  fail "VPN off: book.json does not hold the starting book with the VPN off"
[ -z "$(standing)" ] || fail "VPN off: standing rules stayed: $(standing)"
[ "$(cat "$data/book.json.damaged")" = "$damaged" ] || fail "VPN off: the first copy is gone"
[ "$(cat "$data/book.json.damaged.latest")" = 'damaged a third time' ] || fail "VPN off: the latest damage was not kept"
ok "switching the VPN off starts again with the starting rules and takes the standing set away"

# A release whose commit the engine refuses: exit 1 with the sentence, and nothing opened.
"$svc" call '{"op":"vpn","on":true}' | grep '"ok":true' >/dev/null || fail "the VPN did not switch on again"
"$pc" service stop >/dev/null
standing >"$work/standing-before"
[ -n "$(cat "$work/standing-before")" ] || fail "no standing kill switch to release"
touch "$CORVANE_PC/filtering/refuse-commits"
code=0
"$svc" release >"$work/out" 2>"$work/err" || code=$?
[ "$code" = 1 ] || fail "a refused release exited $code"
grep -qx 'the standing kill switch could not be taken away: filtering: the engine refused the commit' "$work/err" ||
  fail "a refused release said: $(cat "$work/err")"
diff "$work/standing-before" <(standing) >/dev/null || fail "a refused release changed the standing set"
closed "a refused release"
rm "$CORVANE_PC/filtering/refuse-commits"
"$svc" release || fail "the release failed once the engine took it"
[ -z "$(standing)" ] || fail "the release left standing rules"
"$pc" classify "$app" 93.184.216.34 tcp 443 | grep '^permit' >/dev/null || fail "the released PC stayed closed"
ok "a release whose commit is refused exits 1 with its sentence and leaves the standing set laid"
echo "book faults end to end: all passed"

#!/usr/bin/env bash
# The user's own rules while book.json cannot be read, through the real service on fresh
# stand-in PCs. The user's book (learning off, one program blocked, one allowed, the VPN off)
# is saved by the service, which keeps the book each save replaces as book.json.bak. Then, for
# book.json damaged and unreadable, with that copy and with a copy that does not read either:
# the blocked program stays blocked, a new program waits, the state says why, book.json and the
# copy stay as they are, and the user's book is back once book.json reads. With the copy in use,
# Block everything switched on meanwhile is still on after the re-read, and enrolling waits.
# Last, every flush of the data folder fails: the answers to "VPN off" and "Allow", the state
# and the next start agree.
#
#   book_copy.sh <corvane-svc> <corvane-pc>
set -euo pipefail
built_svc=$1
pc=$2

source "$(dirname "$0")/stand_in.sh"
data="$CORVANE_PC/drive/c/ProgramData/Corvane"
game='\device\harddiskvolume3\games\game.exe'
mail='\device\harddiskvolume3\mail\mail.exe'
stranger='\device\harddiskvolume3\tools\stranger.exe'
put_service "$built_svc"
"$pc" service install "$svc"

verdict() { "$pc" classify "$1" 93.184.216.34 tcp 443 | cut -d' ' -f1; }
expect_verdict() {  # PATH VERDICT WHEN
  local got
  got=$(verdict "$1")
  [ "$got" = "$2" ] || fail "$3: $1 is $got, not $2"
}
state() { "$svc" call '{"op":"state"}' >"$work/state"; }
json() { jq -r "$1" "$work/state"; }
# Waits until the program at PATH waits under New programs (its stop is taken on the tick).
waits() {  # PATH WHEN
  "$pc" classify "$1" 93.184.216.34 tcp 443 >/dev/null
  for _ in $(seq 60); do
    state
    [ "$(jq --arg p "$1" '[.state.new[] | select(.path == $p)] | length' "$work/state")" = 1 ] && return 0
    sleep 0.25
  done
  fail "$2: $1 does not wait under New programs: $(head -c 600 "$work/state")"
}
answer() {  # PATH yes|no
  jq -nc --arg p "$1" --arg a "$2" '{op: "answer", path: $p, allow: $a}' | xargs -0 "$svc" call
}

# The user's book, made through the service: each save keeps the one before it.
start_service
"$svc" call '{"op":"learn","on":false}' | grep '"ok":true' >/dev/null || fail "learning did not stop"
waits "$game" "the user's book"
answer "$game" no | grep '"ok":true' >/dev/null || fail "the game was not blocked"
waits "$mail" "the user's book"
answer "$mail" yes | grep '"ok":true' >/dev/null || fail "mail was not allowed"
"$svc" call '{"op":"usbAuto","on":true}' | grep '"ok":true' >/dev/null || fail "the USB switch"
expect_verdict "$game" block "the user's book"
expect_verdict "$mail" permit "the user's book"
"$pc" service stop >/dev/null
cp "$data/book.json" "$work/users-book"
cp "$data/book.json.bak" "$work/users-copy"
jq -e '.usbScan != true and .programs["win:game.exe"] and .programs["win:mail.exe"]' "$work/users-copy" >/dev/null ||
  fail "the copy is not the book before the last change: $(cat "$work/users-copy")"
ok "the user's book saved, the one before its last change kept as book.json.bak"

damaged='{ "rules": damaged by a power cut'
runs=0 back_max=0
for fault in damaged unreadable; do
  for copy in kept damaged; do
    when="$fault book.json, $copy copy"
    runs=$((runs + 1))
    rm -rf "$data/book.json"
    if [ "$fault" = damaged ]; then printf '%s' "$damaged" >"$data/book.json"; else mkdir "$data/book.json"; fi
    if [ "$copy" = kept ]; then cp "$work/users-copy" "$data/book.json.bak"; else printf 'half a book' >"$data/book.json.bak"; fi
    rm -rf "$work/fault"
    cp -r "$data/book.json" "$work/fault"
    cp "$data/book.json.bak" "$work/copy-before"
    start_service
    state
    [ "$(json .state.bookUnreadable)" = true ] || fail "$when: the state does not say the book cannot be read"
    if [ "$copy" = kept ]; then meanwhile='uses your rules as they were kept before the last change'; else meanwhile='lets only Windows'; fi
    json .state.bookNote | grep -F "$meanwhile" >/dev/null || fail "$when: the note: $(json .state.bookNote)"
    [ "$(json '.state.learnUntil // ""')" = "" ] || fail "$when: it learns meanwhile"
    expect_verdict "$game" block "$when"
    waits "$stranger" "$when"
    expect_verdict "$stranger" block "$when"
    expect_verdict "$mail" "$([ "$copy" = kept ] && echo permit || echo block)" "$when"
    refused=$(answer "$stranger" yes)
    grep '"ok":false' <<<"$refused" >/dev/null || fail "$when: an answer was saved over the book: $refused"
    carried=no
    if [ "$fault$copy" = damagedkept ]; then
      enrolled=$("$svc" call '{"op":"enrol","text":"https://vpn.invalid/i/abc","name":"deck"}')
      grep -F '"ok":false' <<<"$enrolled" | grep -F 'Not now: Corvane cannot read the saved rules yet' >/dev/null ||
        fail "$when: enrolling did not wait: $enrolled"
      [ ! -e "$data/profile.sealed" ] && [ ! -e "$data/pending.sealed" ] || fail "$when: enrolling wrote its files"
      blocked=$("$svc" call '{"op":"blockAll","on":true}')
      grep -F '"ok":true' <<<"$blocked" | grep -F 'it holds while Corvane runs' >/dev/null ||
        fail "$when: Block everything: $blocked"
      expect_verdict "$mail" block "$when, everything blocked"
      carried=yes
    fi
    if [ "$fault" = damaged ]; then
      cmp "$data/book.json" "$work/fault" >/dev/null || fail "$when: book.json was written over"
    else
      [ -d "$data/book.json" ] && [ -z "$(ls -A "$data/book.json")" ] || fail "$when: book.json was touched"
    fi
    cmp "$data/book.json.bak" "$work/copy-before" >/dev/null || fail "$when: the copy was written over"

    # Readable again while the service runs.
    rm -rf "$data/book.json"
    cp "$work/users-book" "$data/book.json"
    from=$SECONDS
    until state && [ "$(json .state.bookNote)" = "" ] && [ "$(json .state.usbScan)" = true ]; do
      [ $((SECONDS - from)) -lt 45 ] || fail "$when: the user's book did not come back: $(head -c 600 "$work/state")"
      sleep 1
    done
    took=$((SECONDS - from))
    [ "$took" -gt "$back_max" ] && back_max=$took
    expect_verdict "$game" block "$when, back"
    if [ "$carried" = yes ]; then
      [ "$(json .state.blockAll)" = true ] || fail "$when: Block everything went off with the re-read"
      jq -e '.blockAll == true' "$data/book.json" >/dev/null || fail "$when: Block everything was not saved with the book"
      "$svc" call '{"op":"notices","after":0}' | grep -F 'Block everything stays on until you turn it off.' >/dev/null ||
        fail "$when: no notice says Block everything stays on"
      expect_verdict "$mail" block "$when, back, everything blocked"
      "$svc" call '{"op":"blockAll","on":false}' | grep '"ok":true' >/dev/null || fail "$when: Block everything off"
      cp "$data/book.json" "$work/users-book"
    fi
    expect_verdict "$mail" permit "$when, back"
    "$pc" service stop >/dev/null
    ok "$when: the blocked program stayed blocked, a new one waited, the files stayed, the user's book back $took s after book.json read again"
  done
done

# Every flush of the data folder fails with an I/O error: a save whose rename happened is saved,
# so the answer, the state, the file and the next start agree.
if command -v strace >/dev/null; then
  put_profile member
  start_service
  waits "$stranger" "flushes failing"
  "$svc" call '{"op":"vpn","on":true}' | grep '"ok":true' >/dev/null || fail "the VPN did not switch on"
  pid=$(jq -r .pid "$CORVANE_PC/services/Corvane/status.json")
  strace -f -p "$pid" -qq -P "$data" -e trace=fsync -e inject=fsync:error=EIO -o "$work/trace" &
  tracer=$!
  cleanup() { kill "$tracer" 2>/dev/null || true; wait "$tracer" 2>/dev/null || true; stand_in_cleanup; }
  for _ in $(seq 100); do awk '/^TracerPid:/ {exit !($2 != 0)}' "/proc/$pid/status" && break; sleep 0.1; done
  sleep 0.3
  off=$("$svc" call '{"op":"vpn","on":false}')
  allowed=$(answer "$stranger" yes)
  kill "$tracer"
  wait "$tracer" 2>/dev/null || true
  grep -c 'fsync(.*EIO' "$work/trace" >"$work/failed-flushes" || true
  [ "$(cat "$work/failed-flushes")" -ge 2 ] || fail "the folder's flushes did not fail: $(cat "$work/trace")"
  grep -F '"ok":true' <<<"$off" | grep -F 'The VPN is off.' >/dev/null || fail "VPN off with failing flushes: $off"
  grep -F '"ok":true' <<<"$allowed" | grep -F 'stranger.exe is allowed.' >/dev/null || fail "Allow with failing flushes: $allowed"
  jq -e '.state.vpnOn == false' <<<"$allowed" >/dev/null || fail "the state says the VPN is on"
  jq -e '.vpnOn == false and .programs["win:stranger.exe"]' "$data/book.json" >/dev/null || fail "book.json disagrees"
  grep -F 'cannot flush the folder of' "$CORVANE_PC/services/Corvane/output.txt" >/dev/null ||
    fail "the failed flushes are not in the event log: $(tail -5 "$CORVANE_PC/services/Corvane/output.txt")"
  "$pc" service stop >/dev/null
  start_service
  state
  [ "$(json .state.vpnOn)" = false ] || fail "the next start has the VPN on"
  expect_verdict "$stranger" permit "the next start"
  [ -z "$("$pc" filters | grep 'persistent$' || true)" ] || fail "the next start laid standing rules"
  ok "every flush of the data folder failing ($(cat "$work/failed-flushes") failed): VPN off and Allow answered saved, the trouble in the event log, and the state, book.json and the next start agree"
else
  echo "skipped: no strace for the failing flushes"
fi
echo "book copy end to end: $runs runs, the book back within $back_max s: all passed"

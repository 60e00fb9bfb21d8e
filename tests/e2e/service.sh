#!/usr/bin/env bash
# The service program end to end on a fresh stand-in PC: its command line, a first start under
# the PC's service manager with a running program, requests through the real pipe, a second
# start that keeps the book, data use from the PC's kernel events, and the standing kill switch
# that holds while the service is stopped until `release` takes it away.
#
# Then load and faults: 20 clients at once with 10,000 requests, a tenth of them bad, and the
# service killed at random moments during a burst of rule edits, 20 times.
#
#   service.sh <corvane-svc> <corvane-pc> <pipe_load>
set -euo pipefail
built_svc=$1
pc=$2
load=$3

source "$(dirname "$0")/stand_in.sh"
expect_exit() {  # CODE COMMAND...: runs the command, which must exit with CODE
  local want=$1; shift
  set +e; "$@" >"$work/out" 2>"$work/err"; local got=$?; set -e
  [ "$got" = "$want" ] || { cat "$work/out" "$work/err"; fail "$* exited $got, not $want"; }
}

put_service "$built_svc"

# The command line outside the service manager.
for args in "" "call" "call a b" "Call {}" "release now"; do
  # shellcheck disable=SC2086
  expect_exit 2 "$svc" $args
  grep -qx "corvane-svc runs as a Windows service; the installer sets it up." "$work/err" || fail "usage line for '$args'"
done
ok "the usage line for use outside the service manager"
printf '\xef\xbb\xbf' >"$work/bom"
expect_exit 2 sh -c "'$svc' call - <'$work/bom'"
grep -q "^not a request: " "$work/err" || fail "a lone byte-order mark is not a request"
{ printf '{"op":"state"'; head -c 65600 /dev/zero | tr '\0' ' '; printf '}'; } >"$work/long"
expect_exit 2 sh -c "'$svc' call - <'$work/long'"
grep -q "^not a request: " "$work/err" || fail "input past 65536 bytes is cut"
{ printf '\xef\xbb\xbf{"op":"state"}'; } >"$work/bom-state"
expect_exit 1 sh -c "'$svc' call - <'$work/bom-state'"
expect_exit 1 "$svc" call '{"op":"state"}'
grep -qx "the service did not answer: the service is not running" "$work/err" || fail "no service: $(cat "$work/err")"
ok "call: byte-order mark, cut input, no service"
expect_exit 0 "$svc" release
ok "release without a standing kill switch"

# First start: a program is running, so the starting book takes it in.
mkdir -p "$CORVANE_PC/drive/c/Program Files/Mozilla Firefox"
: >"$CORVANE_PC/drive/c/Program Files/Mozilla Firefox/firefox.exe"
"$pc" start 'C:\Program Files\Mozilla Firefox\firefox.exe' >/dev/null
"$pc" service install "$svc"
start_service
grep -q '"ok":true' "$work/state" || fail "state: $(cat "$work/state")"
grep -q '"id":"win:firefox.exe"' "$work/state" || fail "the running program is not in the book"
"$svc" call '{"op":"notices","after":0}' >"$work/notices"
[ "$(grep -o '"seq":' "$work/notices" | wc -l)" = 1 ] || fail "one notice after the first start: $(cat "$work/notices")"
grep -q 'Corvane is on.' "$work/notices" || fail "the welcome notice"
"$pc" data | grep ' book.json$' >/dev/null || fail "book.json is written at once"
"$pc" filters | grep '"Corvane p:service"' >/dev/null || fail "the service's own permit is not laid"
ok "first start: the starting book, one notice, book.json, the filters"

# A rule edit through the pipe is saved; a second start keeps it.
"$svc" call '{"op":"program","id":"win:firefox.exe","allow":"no"}' | grep '"ok":true' >/dev/null || fail "the edit"
"$pc" service stop | grep -x stopped >/dev/null || fail "the service did not stop"
start_service
grep -q '"id":"win:firefox.exe","name":"firefox.exe","group":"browsers","rule":"no"' "$work/state" ||
  fail "the second start lost the book: $(cat "$work/state")"
"$svc" call '{"op":"notices","after":0}' | grep 'Corvane is on' >/dev/null && fail "a second start posts the welcome again"
ok "a second start keeps the book"

# Data use: the kernel's network events on the stand-in PC reach the running service's trace
# and show in the data view; loopback is not counted; usage.json is saved at the stop.
"$pc" traffic sessions | grep '^Corvane Traffic handle [0-9]* consumers 1$' >/dev/null ||
  fail "the service's trace: $("$pc" traffic sessions)"
fox=$("$pc" ps | awk '/firefox.exe/ {print $1; exit}')
[ "$("$pc" traffic start "$fox" 'C:\Program Files\Mozilla Firefox\firefox.exe')" = 1 ] ||
  fail "the process start did not reach the service"
"$pc" traffic recv "$fox" 1500000 93.184.216.34 >/dev/null
"$pc" traffic send "$fox" 20000 2001:db8::1 udp >/dev/null
"$pc" traffic send "$fox" 999 127.0.0.1 >/dev/null
for _ in $(seq 100); do
  "$svc" call '{"op":"state"}' >"$work/state"
  grep -q '"rows":\[{"id":"win:firefox.exe","name":"firefox.exe","now":[0-9]*,"day":1520000,' "$work/state" && break
  sleep 0.1
done
grep -q '"day":1520000,' "$work/state" || fail "the data view: $(grep -o '"data":{[^]]*' "$work/state")"
"$pc" service stop | grep -x stopped >/dev/null ||
  fail "the service did not stop: $("$pc" service status); $(grep -A60 "ERROR: AddressSanitizer" "$CORVANE_PC/services/Corvane/output.txt" || tail -40 "$CORVANE_PC/services/Corvane/output.txt")"
[ -z "$("$pc" traffic sessions)" ] ||
  fail "the trace outlived the service: $("$pc" traffic sessions); $("$pc" service status); $("$pc" data last-error.txt 2>&1)"
"$pc" data usage.json | grep '"win:firefox.exe":\[1500000,20000\]' >/dev/null || fail "usage.json: $("$pc" data usage.json)"
start_service
ok "data use: events of the PC's kernel counted per program and saved"

# The kill switch: a member's VPN profile (so its rules may be edited here) and the VPN on. Stopped, the standing rules keep the PC shut
# outside the tunnel; release opens it again.
"$pc" service stop >/dev/null
put_profile member
book_says_vpn_on
start_service
grep -q '"vpnOn":true' "$work/state" || fail "the VPN is not on"
# The standing rules follow once the tunnel is up, which the service brings up after it answers.
for _ in $(seq 300); do "$pc" filters | grep persistent >/dev/null && break; sleep 0.1; done
"$pc" filters | grep 'persistent' >/dev/null || fail "no standing rules while running: $("$pc" filters)"
app='\device\harddiskvolume3\program files\mozilla firefox\firefox.exe'
"$pc" service stop >/dev/null
"$pc" filters | grep -Ev " (persistent|boot-time)$" >/dev/null && fail "working rules outlived the service: $("$pc" filters)"
"$pc" classify "$app" 93.184.216.34 tcp 443 | grep '^block ' >/dev/null || fail "a program outside the tunnel got out while the service was stopped"
"$pc" classify '\device\harddiskvolume3\windows\system32\svchost.exe' 203.0.113.1 udp 51820 | grep '^permit' >/dev/null ||
  fail "the VPN server is not reachable while stopped"
ok "stopped with the kill switch on: the standing rules hold"
"$svc" release
[ -z "$("$pc" filters)" ] || fail "release left rules: $("$pc" filters)"
"$pc" classify "$app" 93.184.216.34 tcp 443 | grep '^permit' >/dev/null || fail "still blocked after release"
ok "release takes the standing kill switch away"

# Load: every good request answered, each bad line closes only its own connection, the
# service stays up and its memory flat. (The sanitizer's quarantine of freed memory is kept
# small, so that what stays in use shows.)
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4
start_service
service_pid() { sed -n 's/.*"pid":\([0-9]*\).*/\1/p' "$CORVANE_PC/services/Corvane/status.json"; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$(service_pid)/status"; }
"$load" 20 2000 >"$work/load" || fail "warm-up load: $(cat "$work/load")"
before=$(rss)
"$load" 20 10000 >"$work/load" || fail "load: $(cat "$work/load")"
after=$(rss)
grep -q '^answered 9000 unanswered 0 bad-closed 1000 ' "$work/load" || fail "load: $(cat "$work/load")"
"$svc" call '{"op":"state"}' | grep '"ok":true' >/dev/null || fail "the service did not stay up"
echo "load: $(cat "$work/load"); memory ${before} KiB before, ${after} KiB after"
[ "$after" -lt $((before * 3 / 2 + 8192)) ] || fail "memory grew from $before KiB to $after KiB"
ok "20 clients, 10,000 requests, a tenth bad: all good ones answered, memory flat"

# Faults: killed during a burst of group moves, 20 times. The book reads back whole, the
# standing kill switch holds while the service is down, and the next start has the last
# saved book: the last move answered, or the one in flight when the kill came. A move the
# service refuses fails the check, and each kill comes after a first move was answered, at a
# random moment of the burst, so every round edits for real.
groups=(social banking trading shopping video work travel browsers games other)
for round in $(seq 20); do
  [ "$round" = 1 ] || start_service
  (
    i=0
    while :; do
      g=${groups[$((i % ${#groups[@]}))]}
      answer=$("$svc" call "{\"op\":\"move\",\"id\":\"win:firefox.exe\",\"group\":\"$g\"}" 2>/dev/null) || break
      case $answer in
        '{"ok":true'*) ;;
        *) echo "$answer" | head -c 300 >"$work/refused"; break ;;
      esac
      echo "$i" >"$work/acked"
      i=$((i + 1))
    done
  ) &
  burst=$!
  for _ in $(seq 600); do [ -e "$work/acked" ] || [ -e "$work/refused" ] && break; sleep 0.1; done
  sleep "0.$((RANDOM % 9 + 1))"
  kill -9 "$(service_pid)"
  wait "$burst" || true
  "$pc" service status | grep "^stopped" >/dev/null || fail "round $round: the manager did not see the service end"
  "$pc" data book.json | python3 -c 'import json,sys; json.load(sys.stdin)' || fail "round $round: book.json is not whole"
  "$pc" data profile.sealed | python3 -c 'import json,sys; json.load(sys.stdin)' || fail "round $round: the profile is not whole"
  "$pc" classify "$app" 93.184.216.34 tcp 443 | grep '^block ' >/dev/null || fail "round $round: the kill switch did not hold"
  [ ! -e "$work/refused" ] || fail "round $round: a move was refused: $(cat "$work/refused")"
  acked=$(cat "$work/acked" 2>/dev/null || echo -1)
  [ "$acked" -ge 0 ] || fail "round $round: no move was answered before the kill"
  saved=$("$pc" data book.json | python3 -c 'import json,sys; print(json.load(sys.stdin)["rules"]["apps"]["win:firefox.exe"]["group"])')
  want1=${groups[$((acked % ${#groups[@]}))]}
  want2=${groups[$(((acked + 1) % ${#groups[@]}))]}
  [ "$saved" = "$want1" ] || [ "$saved" = "$want2" ] ||
    fail "round $round: the book holds $saved, not the last answered move ($want1) or the next ($want2)"
  rm -f "$work/acked"
done
start_service
grep -q '"vpnOn":true' "$work/state" || fail "the last start lost the book"
"$pc" traffic sessions | grep '^Corvane Traffic handle [0-9]* consumers 1$' >/dev/null ||
  fail "the trace left by a killed run was not taken over: $("$pc" traffic sessions)"
ok "killed 20 times during edits: the files read back whole, the kill switch held, no answered move was lost"
echo "service end to end: all passed"

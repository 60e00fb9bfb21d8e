#!/usr/bin/env bash
# The service program end to end on a fresh stand-in PC: its command line, a first start under
# the PC's service manager with a running program, requests through the real pipe, a second
# start that keeps the book, and the standing kill switch that holds while the service is
# stopped until `release` takes it away.
#
#   service.sh <corvane-svc> <corvane-pc>
set -euo pipefail
built_svc=$1
pc=$2

work=$(mktemp -d)
export CORVANE_PC=$work/pc
cleanup() {
  "$pc" service stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok: $*"; }
expect_exit() {  # CODE COMMAND...: runs the command, which must exit with CODE
  local want=$1; shift
  set +e; "$@" >"$work/out" 2>"$work/err"; local got=$?; set -e
  [ "$got" = "$want" ] || { cat "$work/out" "$work/err"; fail "$* exited $got, not $want"; }
}

# The manager sees the service running before the service has opened its pipe.
start_service() {
  "$pc" service start | grep -qx running || fail "the service did not start"
  for _ in $(seq 100); do
    "$svc" call '{"op":"state"}' >"$work/state" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the service's pipe did not open"
}

"$pc" new "$CORVANE_PC" >/dev/null
# The service program lies where the installer puts it, so the service finds its own file.
svc="$CORVANE_PC/drive/c/Program Files/Corvane/corvane-svc.exe"
mkdir -p "$(dirname "$svc")"
cp "$built_svc" "$svc"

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
"$pc" data | grep -q ' book.json$' || fail "book.json is written at once"
"$pc" filters | grep -q '"Corvane p:service"' || fail "the service's own permit is not laid"
ok "first start: the starting book, one notice, book.json, the filters"

# A rule edit through the pipe is saved; a second start keeps it.
"$svc" call '{"op":"program","id":"win:firefox.exe","allow":"no"}' | grep -q '"ok":true' || fail "the edit"
"$pc" service stop | grep -qx stopped || fail "the service did not stop"
start_service
grep -q '"id":"win:firefox.exe","name":"firefox.exe","group":"browsers","rule":"no"' "$work/state" ||
  fail "the second start lost the book: $(cat "$work/state")"
"$svc" call '{"op":"notices","after":0}' | grep -q 'Corvane is on' && fail "a second start posts the welcome again"
ok "a second start keeps the book"

# The kill switch: a VPN profile and the VPN on. Stopped, the standing rules keep the PC shut
# outside the tunnel; release opens it again.
"$pc" service stop >/dev/null
cat >"$work/profile.json" <<'JSON'
{"privateKey":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","addresses":["10.8.0.2/32"],"dns":["10.8.0.1"],"mtu":1420,"serverPublicKey":"HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=","endpoint":"203.0.113.1:51820","endpoints":["203.0.113.1:51820"],"keepalive":25}
JSON
"$pc" data-put profile.sealed <"$work/profile.json"
"$pc" data book.json | sed 's/"vpnOn": false/"vpnOn": true/' >"$work/book.json"
"$pc" data-put book.json <"$work/book.json"
start_service
grep -q '"vpnOn":true' "$work/state" || fail "the VPN is not on"
"$pc" filters | grep -q 'persistent' || fail "no standing rules while running: $("$pc" filters)"
app='\device\harddiskvolume3\program files\mozilla firefox\firefox.exe'
"$pc" service stop >/dev/null
"$pc" filters | grep -v -q persistent && fail "working rules outlived the service: $("$pc" filters)"
"$pc" classify "$app" 93.184.216.34 tcp 443 | grep -q '^block ' || fail "a program outside the tunnel got out while the service was stopped"
"$pc" classify '\device\harddiskvolume3\windows\system32\svchost.exe' 203.0.113.1 udp 51820 | grep -q '^permit' ||
  fail "the VPN server is not reachable while stopped"
ok "stopped with the kill switch on: the standing rules hold"
"$svc" release
[ -z "$("$pc" filters)" ] || fail "release left rules: $("$pc" filters)"
"$pc" classify "$app" 93.184.216.34 tcp 443 | grep -q '^permit' || fail "still blocked after release"
ok "release takes the standing kill switch away"
echo "service end to end: all passed"

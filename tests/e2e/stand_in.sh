# Sourced by the end-to-end scripts that run the service program on a fresh stand-in PC: a work
# folder removed at exit with the service stopped, the result lines, and the service program
# put where the installer puts it and started under the PC's service manager. Expects $pc (the
# corvane-pc tool) to be set.
#
# Under pipefail a `grep -q` on a listing of many lines can end the pipe before corvane-pc has
# written it all, and the broken pipe fails the check: the checks here send grep's output to
# /dev/null instead, so that grep reads the whole of it.

work=$(mktemp -d)
export CORVANE_PC=$work/pc
# A script with more to end redefines cleanup and calls stand_in_cleanup from it.
stand_in_cleanup() {
  "$pc" service stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
cleanup() { stand_in_cleanup; }
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok: $*"; }

# put_service BUILT: a fresh PC with the service program where the installer puts it, so the
# service finds its own file; sets $svc. A hard link where it can: the sanitizer build is large.
put_service() {
  "$pc" new "$CORVANE_PC" >/dev/null
  svc="$CORVANE_PC/drive/c/Program Files/Corvane/corvane-svc.exe"
  mkdir -p "$(dirname "$svc")"
  ln -f "$1" "$svc" 2>/dev/null || cp "$1" "$svc"
}

# put_profile [member]: a VPN profile sealed on the PC, its server on a documentation address,
# kept in $work/profile.json too; with "member", this PC is a member of the company's fleet.
put_profile() {
  local member=""
  [ "${1:-}" = member ] && member=',"member":true'
  cat >"$work/profile.json" <<JSON
{"privateKey":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","addresses":["10.8.0.2/32"],"dns":["10.8.0.1"],"mtu":1420,"serverPublicKey":"HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=","endpoint":"203.0.113.1:51820","endpoints":["203.0.113.1:51820"],"keepalive":25$member}
JSON
  "$pc" data-put profile.sealed <"$work/profile.json"
}

# book_says_vpn_on: the saved book says the VPN is on, as a run with it on leaves it.
book_says_vpn_on() {
  "$pc" data book.json | sed 's/"vpnOn": false/"vpnOn": true/' >"$work/book.json"
  "$pc" data-put book.json <"$work/book.json"
}

# The manager sees the service running before the service has opened its pipe: waits for the
# pipe and leaves the first state in $work/state.
start_service() {
  "$pc" service start | grep -x running >/dev/null || fail "the service did not start"
  for _ in $(seq 100); do
    "$svc" call '{"op":"state"}' >"$work/state" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the service's pipe did not open"
}

# call_cost [RUNNER...]: sets $base to what one call of the state costs on this machine (the
# most of three, in ms) before any load, the call run through RUNNER (setpriv as an account).
call_cost() {
  local start took
  base=0
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$@" "$svc" call '{"op":"state"}' >/dev/null || fail "the state before any load"
    took=$((($(date +%s%N) - start) / 1000000))
    if [ "$took" -gt "$base" ]; then base=$took; fi
  done
}

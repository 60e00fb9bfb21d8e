#!/usr/bin/env bash
# The local name answerer end to end: the service on a fresh stand-in PC with the family filter
# on, asked with dig over UDP and TCP. A resting name gets NXDOMAIN, a safe-search name the
# safe host, and another name is forwarded to the PC's own name server (dnsmasq) and answered.
# Runs in a network namespace of its own, so port 53 on loopback is free and the PC's name
# server can have an address that is not loopback.
#
#   names.sh <corvane-svc> <corvane-pc>
set -euo pipefail
built_svc=$1
pc=$2

if [ -z "${CORVANE_NAMES_NETNS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "skip: needs root for a network namespace"; exit 77; }
  command -v dig >/dev/null && command -v dnsmasq >/dev/null || { echo "skip: dig or dnsmasq missing"; exit 77; }
  exec env CORVANE_NAMES_NETNS=1 unshare -n "$0" "$@"
fi

source "$(dirname "$0")/stand_in.sh"
cleanup() {
  [ -f "$work/dnsmasq.pid" ] && kill "$(cat "$work/dnsmasq.pid")" 2>/dev/null || true
  stand_in_cleanup
}

ip link set lo up
ip addr add 192.0.2.53/32 dev lo
dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces --listen-address=192.0.2.53 --port=53 \
  --address=/other.example/192.0.2.7 --address=/forcesafesearch.google.com/216.239.38.120 \
  --pid-file="$work/dnsmasq.pid" --log-facility=- >"$work/dnsmasq.log" 2>&1 &
for _ in $(seq 50); do dig +short +time=1 +tries=1 @192.0.2.53 other.example | grep 192.0.2.7 >/dev/null && break; sleep 0.1; done

put_service "$built_svc"
mkdir -p "$CORVANE_PC/network"
echo '[{"name":"Ethernet","up":true,"loopback":false,"dns":["192.0.2.53","fe80::1"]}]' >"$CORVANE_PC/network/lan.json"
"$pc" service install "$svc"
start_service

"$svc" call '{"op":"family","text":"{\"adult\":true,\"safeSearch\":true}"}' >"$work/family"
grep -q '"ok":true' "$work/family" || fail "family: $(cat "$work/family")"
"$svc" call '{"op":"state"}' >"$work/state"
grep -q '"sitesError"' "$work/state" && fail "sitesError: $(cat "$work/state")"
grep -q 'Add-DnsClientNrptRule' "$CORVANE_PC/programs/calls.json" || fail "no policy rules were written"
grep -q "'.pornhub.com'" "$CORVANE_PC/programs/calls.json" || fail "the rules do not cover names under a resting site"
ok "the family filter routes its names to the answerer"

for mode in +notcp +tcp; do
  dig "$mode" +time=3 +tries=1 @127.0.0.1 WWW.PornHub.com. A >"$work/dig" || fail "dig $mode resting"
  grep -q 'status: NXDOMAIN' "$work/dig" || fail "resting name over $mode: $(cat "$work/dig")"
  grep -qi 'WWW.PornHub.com.*IN.*A' "$work/dig" || fail "the question is echoed over $mode"
  ok "a resting name gets NXDOMAIN over $mode"

  dig "$mode" +time=3 +tries=1 @127.0.0.1 google.com A >"$work/dig" || fail "dig $mode safe"
  grep -q 'status: NOERROR' "$work/dig" || fail "safe name over $mode: $(cat "$work/dig")"
  grep -Eq '^google\.com\.[[:space:]]+300[[:space:]]+IN[[:space:]]+CNAME[[:space:]]+forcesafesearch\.google\.com\.' "$work/dig" ||
    fail "no CNAME to the safe host over $mode: $(cat "$work/dig")"
  grep -Eq '^forcesafesearch\.google\.com\.[[:space:]]+300[[:space:]]+IN[[:space:]]+A[[:space:]]+216\.239\.38\.120' "$work/dig" ||
    fail "no safe address over $mode: $(cat "$work/dig")"
  ok "safe search is enforced over $mode"

  dig "$mode" +time=3 +tries=1 @127.0.0.1 other.example A >"$work/dig" || fail "dig $mode other"
  grep -Eq '^other\.example\.[[:space:]].*IN[[:space:]]+A[[:space:]]+192\.0\.2\.7' "$work/dig" ||
    fail "another name is not forwarded over $mode: $(cat "$work/dig")"
  ok "another name is forwarded and answered over $mode"
done

"$svc" call '{"op":"state"}' >"$work/state"
grep -q '"id":"site:pornhub.com"' "$work/state" || fail "the resting lookup is not logged: $(cat "$work/state")"
ok "the resting lookup is in the log"

"$svc" call '{"op":"family","text":"{}"}' >/dev/null
dig +time=1 +tries=1 @127.0.0.1 other.example >/dev/null 2>&1 && fail "the answerer still serves with nothing to rest"
ok "with nothing left to rest the answerer stops"
"$pc" service stop >/dev/null

#!/usr/bin/env bash
# The local name answerer end to end: the service on a fresh stand-in PC with the family filter
# on, asked with dig over UDP and TCP. A resting name gets NXDOMAIN, a safe-search name the
# safe host, and another name is forwarded to the PC's own name server (dnsmasq) and answered.
# Once the VPN is on, a name answered before by the PC's server is asked of the tunnel's server
# (a second dnsmasq), and the other way round. With the PC's servers silent, a local program
# holding more busy TCP connections than its share does not shut another program's TCP
# question out, nor do 32 programs keeping twice the whole bound of connections busy, and the
# service stops within 2 s with questions waiting on six silent servers.
# Runs in a network namespace of its own, so port 53 on loopback is free and the name servers
# can have addresses that are not loopback.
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
background=()
cleanup() {
  for f in "$work"/dnsmasq*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
  for p in "${background[@]}"; do kill "$p" 2>/dev/null || true; done
  stand_in_cleanup
}

ip link set lo up
# The PC's own name server (192.0.2.53) and the tunnel's (192.0.2.54) give other.example
# different addresses, so an answer tells which was asked, and a TTL, so the answer is kept.
ip addr add 192.0.2.53/32 dev lo
ip addr add 192.0.2.54/32 dev lo
nameserver() {  # ADDRESS OTHER-ADDRESS
  dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces --listen-address="$1" --port=53 --local-ttl=300 \
    --address=/other.example/"$2" --address=/forcesafesearch.google.com/216.239.38.120 \
    --pid-file="$work/dnsmasq-$1.pid" --log-facility=- >"$work/dnsmasq-$1.log" 2>&1 &
  for _ in $(seq 50); do dig +short +time=1 +tries=1 @"$1" other.example | grep "$2" >/dev/null && break; sleep 0.1; done
}
nameserver 192.0.2.53 192.0.2.7
nameserver 192.0.2.54 192.0.2.8

put_service "$built_svc"
mkdir -p "$CORVANE_PC/network"
lan() { echo "[{\"name\":\"Ethernet\",\"up\":true,\"loopback\":false,\"dns\":[$1]}]" >"$CORVANE_PC/network/lan.json"; }
lan '"192.0.2.53","fe80::1"'
"$pc" service install "$svc"
start_service
# A VPN profile whose name server is the tunnel's, with the VPN off.
"$pc" service stop >/dev/null
cat >"$work/profile.json" <<'JSON'
{"privateKey":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","addresses":["10.8.0.2/32"],"dns":["192.0.2.54"],"mtu":1420,"serverPublicKey":"HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=","endpoint":"203.0.113.1:51820","endpoints":["203.0.113.1:51820"],"keepalive":25,"member":true}
JSON
"$pc" data-put profile.sealed <"$work/profile.json"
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

# other.example is kept from the PC's server (a TTL below the server's 300 shows a kept answer;
# no cookie, which differs with each dig and would keep every question apart); each switch of
# the VPN asks the server now in use.
other() {  # WANT WHY
  dig +notcp +nocookie +time=3 +tries=1 @127.0.0.1 other.example A >"$work/dig" || fail "dig other: $2"
  grep -Eq "^other\.example\.[[:space:]].*IN[[:space:]]+A[[:space:]]+$1\$" "$work/dig" || fail "$2: $(cat "$work/dig")"
}
ttl() { awk '$1 == "other.example." && $4 == "A" { print $2 }' "$work/dig"; }
vpn() {
  "$svc" call "{\"op\":\"vpn\",\"on\":$1}" >"$work/vpn"
  grep -q '"ok":true' "$work/vpn" || fail "vpn $1: $(cat "$work/vpn")"
}
other 192.0.2.7 "the PC's server answers with the VPN off"
sleep 1.1
other 192.0.2.7 "the PC's server's answer is kept"
[ "$(ttl)" -lt 300 ] || fail "the answer is not kept: $(cat "$work/dig")"
vpn true
other 192.0.2.8 "with the VPN on, the tunnel's server is asked, not the kept answer of the PC's"
vpn false
other 192.0.2.7 "with the VPN off again, the PC's server's answer"
ok "a change of the VPN changes the server that answers, kept answers or not"

# The PC's servers fall silent: six of them, each holding a question for 3 s over UDP and TCP.
silent=(192.0.2.60 192.0.2.61 192.0.2.62 192.0.2.63 192.0.2.64 192.0.2.65)
for a in "${silent[@]}"; do ip addr add "$a/32" dev lo; done
python3 "$(dirname "$0")/silent_names.py" serve "${silent[@]}" >"$work/silent.out" &
background+=($!)
for _ in $(seq 50); do grep -qs ready "$work/silent.out" && break; sleep 0.1; done
lan "$(printf '"%s",' "${silent[@]}" | sed 's/,$//')"
sleep 1.2  # the service reads the adapters' servers again once a second has passed

# One local program holds more busy TCP connections than a client's share; another program's
# TCP questions are answered all the same.
python3 "$(dirname "$0")/silent_names.py" hold 127.0.0.1 24 slow.example >"$work/hold.out" &
background+=($!)
for _ in $(seq 50); do grep -qs holding "$work/hold.out" && break; sleep 0.1; done
grep -q holding "$work/hold.out" || fail "the busy connections were not opened"
sleep 0.5
answered=0
for i in 1 2 3 4 5; do
  dig +tcp +time=3 +tries=1 @127.0.0.1 WWW.PornHub.com. A >"$work/dig" 2>&1 && grep -q 'status: NXDOMAIN' "$work/dig" &&
    answered=$((answered + 1))
done
[ "$answered" -eq 5 ] || fail "with 24 busy TCP connections of another program, $answered of 5 TCP questions were answered: $(cat "$work/dig")"
ok "24 busy TCP connections of one program leave another's TCP questions answered (5 of 5)"

# Thirty-two local programs each keep sixteen TCP connections busy, twice the whole bound of
# 256, dialling again whenever the answerer closes one; another program asks 26 questions over
# TCP, each on a new connection, and at most one goes unanswered within dig's 3 s.
kill "${background[-1]}" 2>/dev/null || true
for i in $(seq 32); do
  python3 "$(dirname "$0")/silent_names.py" keep 127.0.0.1 16 slow.example >"$work/keep$i.out" &
  background+=($!)
done
for _ in $(seq 100); do
  [ "$(cat "$work"/keep*.out | grep -c holding)" = 32 ] && break
  sleep 0.1
done
[ "$(cat "$work"/keep*.out | grep -c holding)" = 32 ] || fail "the 32 programs did not open their busy connections"
sleep 0.5
answered=0
slowest=0
times=""
for i in $(seq 26); do
  started=$(date +%s%N)
  if dig +tcp +time=3 +tries=1 @127.0.0.1 WWW.PornHub.com. A >"$work/dig" 2>&1 && grep -q 'status: NXDOMAIN' "$work/dig"; then
    answered=$((answered + 1))
    took=$(( ($(date +%s%N) - started) / 1000000 ))
    [ "$took" -gt "$slowest" ] && slowest=$took
    times+=" $took"
  fi
done
echo "answered in (ms):$times"
[ "$answered" -ge 25 ] ||
  fail "with 32 programs each keeping 16 busy TCP connections, $answered of 26 TCP questions were answered: $(cat "$work/dig")"
ok "32 programs keeping 16 busy TCP connections each leave another's TCP questions answered ($answered of 26, the slowest in $slowest ms)"

# UDP questions wait on the silent servers too; the stop does not wait for them.
for i in 1 2 3 4 5 6; do
  dig +notcp +time=30 +tries=1 @127.0.0.1 "slow$i.example" >/dev/null 2>&1 &
  background+=($!)
done
sleep 0.5
started=$(date +%s%N)
"$pc" service stop >/dev/null
took=$(( ($(date +%s%N) - started) / 1000000 ))
[ "$took" -lt 2000 ] || fail "the stop with questions on six silent servers took $took ms"
ok "the stop with questions on six silent servers took $took ms"
start_service

"$svc" call '{"op":"family","text":"{}"}' >/dev/null
dig +time=1 +tries=1 @127.0.0.1 other.example >/dev/null 2>&1 && fail "the answerer still serves with nothing to rest"
ok "with nothing left to rest the answerer stops"
"$pc" service stop >/dev/null

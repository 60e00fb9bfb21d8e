#!/usr/bin/env bash
# The desktop user's quick requests never wait behind slow ones of its own account: four
# programs of the signed-in user (uid 1000) keep sixteen leaked-password checks waiting on a
# range site that takes the connection and never answers, each check holding its turn for the
# lookup's 30 s; meanwhile the user's own `call` of the state is answered 30 times in a row,
# each within 2 s beyond what a call costs with nothing waiting. The site is held to the slow
# requests' share: it never holds more checks at once than that. Runs in network and mount
# namespaces of its own, where the build's range site is this machine's loopback.
#
#   pipe_slow.sh <corvane-svc> <corvane-pc> <pipe_load> <range site, as built>
set -euo pipefail
built_svc=$1
pc=$2
load=$3
site=$4

skip() { echo "SKIP: $*"; exit 77; }
if [ -z "${CORVANE_SLOW_NETNS:-}" ]; then
  [ "$(id -u)" = 0 ] || skip "only root can run a program as another account, in namespaces of its own"
  command -v setpriv >/dev/null && command -v unshare >/dev/null || skip "setpriv or unshare is not installed"
  exec env CORVANE_SLOW_NETNS=1 unshare -n -m "$0" "$@"
fi

source "$(dirname "$0")/stand_in.sh"
chmod 755 "$work"
as() { local uid=$1; shift; setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@"; }
as 1000 "$pc" --help >/dev/null 2>&1 || skip "uid 1000 cannot run $pc"
background=()
cleanup() {
  for p in "${background[@]}"; do kill "$p" 2>/dev/null || true; done
  stand_in_cleanup
}

# The range site as built (https://host[:port]) answers on loopback here, and only here.
hostport=${site#https://}
hostport=${hostport%%/*}
host=${hostport%%:*}
port=443
[ "$hostport" != "$host" ] && port=${hostport#*:}
ip link set lo up
echo "127.0.0.1 $host" >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
python3 "$(dirname "$0")/silent_site.py" 127.0.0.1 "$port" >"$work/site.out" &
background+=($!)
for _ in $(seq 50); do grep -qs ready "$work/site.out" && break; sleep 0.1; done
grep -qs ready "$work/site.out" || fail "the silent range site did not start"

put_service "$built_svc"
"$pc" service install "$svc"
# The signed-in user as every fresh PC has it, its table readable: a client checks itself
# against the pipe's security from it before it dials.
"$pc" account-set 1000 ann IU BU WD AU
chmod 644 "$CORVANE_PC/accounts.json"
start_service

call_cost as 1000

# Four programs of the user's own account, four checks each, sent again as each is answered.
for i in 1 2 3 4; do
  as 1000 "$load" keep 4 100 '{"op":"pwCheck","text":"correct horse battery staple"}' >"$work/keep$i" 2>&1 &
  background+=($!)
done
for _ in $(seq 300); do
  [ "$(cat "$work"/keep? | grep -c '^sent 4$')" = 4 ] && break
  sleep 0.1
done
[ "$(cat "$work"/keep? | grep -c '^sent 4$')" = 4 ] || fail "the four programs did not send their checks: $(cat "$work"/keep?)"
# most: the most checks the site has held at once.
most() { awk '/^open/ && $2 > n {n = $2} END {print n + 0}' "$work/site.out"; }
for _ in $(seq 300); do
  [ "$(most)" -ge 4 ] && break
  sleep 0.1
done
[ "$(most)" -ge 4 ] || fail "the checks did not reach the silent site: it held $(most)"
sleep 1
ok "four programs of the user keep 16 checks waiting; the silent site holds $(most)"

worst=0
for round in $(seq 30); do
  start=$(date +%s%N)
  as 1000 "$svc" call '{"op":"state"}' >"$work/state" 2>"$work/err" ||
    fail "call $round of the state was not answered while the checks waited: $(cat "$work/err")"
  elapsed=$((($(date +%s%N) - start) / 1000000))
  grep -q '"ok":true' "$work/state" || fail "state: $(cat "$work/state")"
  [ "$elapsed" -le $((base + 2000)) ] ||
    fail "call $round of the state took $elapsed ms, not within 2 s beyond the $base ms of a call with nothing waiting"
  [ "$elapsed" -gt "$worst" ] && worst=$elapsed
  sleep 0.1
done
[ "$(most)" -le 4 ] || fail "the site held $(most) checks at once, more than the slow requests' share of 4"
ok "30 of 30 calls of the state answered, the slowest in $worst ms ($base ms with nothing waiting); the site held at most $(most) checks"

"$pc" service stop | grep -x stopped >/dev/null || fail "the service did not stop while the checks waited"
ok "the service stops while they wait"
echo "slow requests: all passed"

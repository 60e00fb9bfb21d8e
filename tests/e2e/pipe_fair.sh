#!/usr/bin/env bash
# One account cannot shut the others out of the service's pipe: a second account signed in at
# the desktop (uid 1001) keeps 256 connections that send requests and never read a reply, so
# that the service's writes wait on every one of them, and dials again whenever the service
# closes one. Meanwhile the signed-in user (uid 1000) and the system account are each served
# within 2 s beyond what a call costs with none held, again and again; the greedy account keeps
# as many connections as the service grants it, and the service stops while they are held.
#
#   pipe_fair.sh <corvane-svc> <corvane-pc> <pipe_load>
set -euo pipefail
built_svc=$1
pc=$2
load=$3

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "only root can run a program as another account"
command -v setpriv >/dev/null || skip "setpriv is not installed"

source "$(dirname "$0")/stand_in.sh"
chmod 755 "$work"
as() { local uid=$1; shift; setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@"; }
as 1001 "$pc" --help >/dev/null 2>&1 || skip "another account cannot run $pc"

put_service "$built_svc"
"$pc" service install "$svc"
"$pc" account-set 1001 crew IU BU WD AU
# A client checks itself against the pipe's security before it dials, from the PC's accounts:
# on Windows every account reads its own groups, here the table is root's until it is opened.
chmod 644 "$CORVANE_PC/accounts.json"
start_service

# What one call costs on this machine before any connection is held (the client's own start
# and the state's making, under whatever else the machine runs): the bound below is 2 s of
# waiting beyond it.
call_cost

# Long enough for every check below on a slow machine; the holder ends itself.
setpriv --reuid=1001 --regid=1001 --clear-groups -- "$load" unread 256 240 >"$work/unread" 2>"$work/unread.err" &
holder=$!
cleanup() {
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  stand_in_cleanup
}
# high: the most connections the greedy account has had stalled at once.
high() { awk '/^unread/ {n = $2} END {print n + 0}' "$work/unread"; }
# The service grants one account 240 of its 256 connections; a minute is a guard against hanging.
for _ in $(seq 600); do
  [ "$(high)" -ge 240 ] && break
  kill -0 "$holder" 2>/dev/null || fail "the unread connections could not be kept: $(cat "$work/unread.err")"
  sleep 0.1
done
[ "$(high)" -ge 240 ] || fail "the greedy account never held 240 unread connections, only $(high)"
# Its connections are all dialled now; once the service has a task serving each of those it
# grants, the burst of dialling is over and the account holds them.
service=$(pgrep -n -f "$svc") || fail "the service's process"
for _ in $(seq 600); do
  [ "$(ls "/proc/$service/task" | wc -l)" -ge 240 ] && break
  sleep 0.1
done
tasks=$(ls "/proc/$service/task" | wc -l)
[ "$tasks" -ge 240 ] || fail "the service serves the greedy account's connections with $tasks tasks only"
ok "another account holds $(high) connections whose replies it never reads ($tasks tasks in the service)"

# served_within UID: one call as that account, answered, in at most 2 s.
served_within() {
  local uid=$1 start end
  start=$(date +%s%N)
  as "$uid" "$svc" call '{"op":"state"}' >"$work/state" 2>"$work/err" ||
    fail "uid $uid was not served while the greedy account held its connections: $(cat "$work/err")"
  end=$(date +%s%N)
  grep -q '"ok":true' "$work/state" || fail "state as uid $uid: $(cat "$work/state")"
  elapsed=$(((end - start) / 1000000))
  [ "$elapsed" -le $((base + 2000)) ] ||
    fail "uid $uid was served after $elapsed ms, not within 2 s beyond the $base ms of a call with none held"
}
worst=0
for round in $(seq 10); do
  for uid in 1000 0; do
    served_within "$uid"
    [ "$elapsed" -gt "$worst" ] && worst=$elapsed
  done
  kill -0 "$holder" 2>/dev/null || fail "the greedy account's program ended early: $(cat "$work/unread.err")"
  sleep 0.2
done
ok "the desktop user and the system account: 20 of 20 calls served, the slowest in $worst ms ($base ms with none held)"

"$pc" service stop | grep -x stopped >/dev/null || fail "the service did not stop while the connections were held"
ok "the service stops while they are held"
echo "fair pipe: all passed"

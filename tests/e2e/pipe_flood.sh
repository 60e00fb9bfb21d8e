#!/usr/bin/env bash
# The service program under a flood of pipe connections: started with a limit of 1,024 open
# files, it is sent 1,100 connections that send nothing and stay open. It closes those past its
# bound at once, keeps answering a new client, and stops under the service manager while they
# are all still held.
#
#   pipe_flood.sh <corvane-svc> <corvane-pc> <pipe_load>
set -euo pipefail
built_svc=$1
pc=$2
load=$3

source "$(dirname "$0")/stand_in.sh"
put_service "$built_svc"
"$pc" service install "$svc"
(ulimit -n 1024 && start_service)

"$load" hold 1100 60 >"$work/hold" 2>"$work/hold.err" &
holder=$!
cleanup() {
  kill "$holder" 2>/dev/null || true
  stand_in_cleanup
}
for _ in $(seq 600); do
  grep -q '^held 1100$' "$work/hold" && break
  kill -0 "$holder" 2>/dev/null || fail "the connections could not be opened: $(cat "$work/hold.err")"
  sleep 0.1
done
grep -q '^held 1100$' "$work/hold" || fail "1,100 connections were not opened"
service=$(pgrep -n -f "$svc") || fail "the service's process"
limit=$(awk '/^Max open files/ {print $4}' "/proc/$service/limits")
[ "$limit" = 1024 ] || fail "the service runs with a limit of $limit open files, not 1024"
"$svc" call '{"op":"state"}' >"$work/state" || fail "a new client is not served with 1,100 connections held"
grep -q '"ok":true' "$work/state" || fail "state: $(cat "$work/state")"
ok "1,100 connections held at an open-file limit of $limit: a new client is still answered"

"$pc" service stop | grep -x stopped >/dev/null || fail "the service did not stop while the connections were held"
ok "the service stops while they are held"
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true

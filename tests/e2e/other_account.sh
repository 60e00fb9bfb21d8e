#!/usr/bin/env bash
# The programs as an account without rights (nobody) tells what went wrong as it is: the running
# service's pipe refuses the account, which is not a stopped service; the service manager's
# state is closed to it, which is not "stopped".
#
#   other_account.sh <corvane-svc> <corvane-pc>
set -euo pipefail
built_svc=$1
pc=$2

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "only root can run a program as another account"
command -v setpriv >/dev/null || skip "setpriv is not installed"
id nobody >/dev/null 2>&1 || skip "there is no account nobody"

source "$(dirname "$0")/stand_in.sh"
chmod 755 "$work"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
# expect_fail WORDS COMMAND...: the command fails and its error output holds the words.
expect_fail() {
  local words=$1; shift
  if "$@" >"$work/out" 2>"$work/err"; then fail "$* succeeded: $(cat "$work/out")"; fi
  grep -qF -- "$words" "$work/err" || fail "$*: no \"$words\" in: $(cat "$work/out" "$work/err")"
}
as_nobody "$pc" --help >/dev/null 2>&1 || skip "nobody cannot run $pc"

put_service "$built_svc"
"$pc" service install "$svc"
start_service
expect_fail "the service did not answer: the service's pipe denies this account access" \
  as_nobody "$svc" call '{"op":"state"}'
"$svc" call '{"op":"state"}' | grep '"ok":true' >/dev/null || fail "the service stopped answering its own account"
ok "call as another account: access is denied, not \"not running\""

expect_fail "access to the state file" as_nobody "$pc" service status
grep -q '^stopped' "$work/out" && fail "service status as another account says stopped"
ok "service status as another account: access is denied, not \"stopped\""
"$pc" service stop >/dev/null

echo "another account: all passed"

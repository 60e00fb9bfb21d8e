#!/usr/bin/env bash
# The desktop program's scheduled safe clean end to end on a fresh stand-in PC, with the
# service program running there: started with --safe-clean it cleans the user's safe kinds,
# asks the service for Windows' crash records and records one scheduled clean in the history,
# showing nothing.
#
#   safe_clean.sh <corvane> <corvane-svc> <corvane-pc> <pc_service.sh>
set -euo pipefail
desk=$1
built_svc=$2
pc=$3
service=$4

work=$(mktemp -d)
export CORVANE_PC=$work/pc
mkdir -p "$CORVANE_PC"
cleanup() {
  "$service" stop "$pc" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok: $*"; }

"$service" start "$pc" "$built_svc"
local_app="$CORVANE_PC/drive/c/Users/Sample/AppData/Local"
mkdir -p "$local_app/D3DSCache" "$local_app/Temp"
head -c 3000 /dev/zero >"$local_app/D3DSCache/shader.bin"
head -c 500 /dev/zero >"$local_app/Temp/old.tmp"
touch -d '3 days ago' "$local_app/Temp/old.tmp"
head -c 20 /dev/zero >"$local_app/Temp/new.tmp"

env -u DISPLAY "$desk" --safe-clean </dev/null >"$work/out" 2>&1 || { cat "$work/out"; fail "--safe-clean failed"; }
[ ! -s "$work/out" ] || { cat "$work/out"; fail "--safe-clean wrote something"; }
[ ! -e "$local_app/D3DSCache/shader.bin" ] || fail "the graphics cache is still there"
[ ! -e "$local_app/Temp/old.tmp" ] || fail "the old temporary file is still there"
[ -e "$local_app/Temp/new.tmp" ] || fail "a temporary file of today was taken"
ok "the safe kinds were cleaned"

history="$local_app/Corvane/clean/history.json"
[ -f "$history" ] || fail "no history was written"
python3 - "$history" <<'PY' || fail "the history does not hold one scheduled clean"
import json, sys
entries = json.load(open(sys.argv[1]))
assert len(entries) == 1, entries
e = entries[0]
assert e["scheduled"] is True, e
assert e["ids"][:2] == ["temp", "gpu"], e
assert e["freed"] >= 3500, e
assert e["words"].startswith("Freed "), e
PY
ok "one scheduled clean is in the history"

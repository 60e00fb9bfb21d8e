#!/usr/bin/env bash
# corvane-svc.exe as a real service under wine, end to end: a program serving the service's
# pipe as the user is refused before a byte is sent; the service is installed as wine's service
# manager's own-process, auto-start service "Corvane", started, makes its data folder, answers
# `call`, lays its firewall plan in the stand-in filtering engine, keeps its book over a stop and
# a start, takes its part of the desktop program's safe clean, is stopped (its working rules go)
# and removed, and `release` takes what stands away.
#
#   wine_service.sh <wine-run.sh> <wine prefix> <corvane-svc.exe> <stand-in fwpuclnt.dll>
#                   <win32_ipc_peer.exe> <work folder> <corvane.exe>
#
# The product loads fwpuclnt.dll from the system folder only, so for this run alone the stand-in
# takes the place of wine's own there and wine is told to load it (the native one) for
# corvane-svc.exe; both go back at the end. The stand-in keeps its engine in the folder its
# process starts in, wine's Windows folder for a service, where `release` is run too. Wine runs
# services as the signed-in account; a persistent wine server keeps the service up between the
# commands that talk to it.
set -euo pipefail
# Wine's own processes (its service manager among them) start from whichever command needs
# them first and keep that command's output open long after this script ends: the script runs
# with a file for its output, shown once it is done, so whoever waits for the output's end
# (ctest) sees the end of the script.
if [ -z "${CORVANE_WINE_SERVICE_LOG:-}" ]; then
  export CORVANE_WINE_SERVICE_LOG=$6.log
  status=0
  "$0" "$@" >"$CORVANE_WINE_SERVICE_LOG" 2>&1 </dev/null || status=$?
  cat "$CORVANE_WINE_SERVICE_LOG"
  exit "$status"
fi
run=$(realpath "$1") prefix=$(realpath "$2") exe=$(realpath "$3") standin=$4 peer=$5 work=$6 desk=$(realpath "$7")
export WINEPREFIX=$prefix WINEDEBUG=-all
unset CORVANE_WFP_STAND_IN
service=Corvane
pipe='\\.\pipe\corvane'

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }
win() { "$run" winepath -w "$1" 2>/dev/null; }
svc() { "$run" "$exe" "$@"; }
sc() { "$run" sc "$@" 2>&1; }
state_of() { sc query "$service" | sed -n 's/.*STATE *: *[0-9]* *//p'; }
# await WHAT COMMAND...: runs the command until it succeeds, at most about 60 s.
await() {
  local what=$1; shift
  for _ in $(seq 240); do "$@" >/dev/null 2>&1 && return 0; sleep 0.25; done
  fail "$what"
}
answers() { svc call '{"op":"state"}' >"$work/state" 2>"$work/err" && grep -q '"ok":true' "$work/state"; }
stopped() { [ "$(state_of)" = STOPPED ]; }

rm -rf "$work"
mkdir -p "$work"
windows=$prefix/drive_c/windows
state_file=$windows/engine.state
rm -f "$state_file" "$state_file.new"
wineserver -p >/dev/null 2>&1 </dev/null || true

system32=$prefix/drive_c/windows/system32
overrides='HKCU\Software\Wine\AppDefaults\corvane-svc.exe\DllOverrides'
cp "$system32/fwpuclnt.dll" "$work/fwpuclnt.wine"
cleanup() {
  set +e
  sc stop "$service" >/dev/null
  for _ in $(seq 120); do stopped && break; sleep 0.25; done
  sc delete "$service" >/dev/null
  "$run" taskkill /f /im win32_ipc_peer.exe >/dev/null 2>&1
  cp "$work/fwpuclnt.wine" "$system32/fwpuclnt.dll"
  "$run" reg delete "$overrides" /f >/dev/null 2>&1
  rm -f "$state_file" "$state_file.new"
}
trap cleanup EXIT
cp "$standin" "$system32/fwpuclnt.dll"
"$run" reg add "$overrides" /v fwpuclnt /d native /f >/dev/null

# A squatter: a program of the user's serving the service's pipe name before the service runs.
security='D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)'
"$run" "$peer" pipe-echo "$pipe" "$security" 'Local\corvane-wine-service-ready' >/dev/null 2>&1 &
squatter=$!
refused() { ! svc call '{"op":"state"}' >"$work/out" 2>"$work/err" && grep -q "denies" "$work/err"; }
await "the squatter's pipe was never met: $(cat "$work/err" 2>/dev/null)" refused
grep -qF "the service did not answer: the service's pipe denies this account access" "$work/err" ||
  fail "the squatter was not refused as access denied: $(cat "$work/err")"
"$run" taskkill /f /im win32_ipc_peer.exe >/dev/null 2>&1 || true
wait "$squatter" 2>/dev/null || true
ok "a program serving the pipe as the user is refused: access denied, nothing sent"

# Installed and started as a service of its own process that starts with the system.
sc delete "$service" >/dev/null || true
sc create "$service" binPath= "$(win "$exe")" start= auto >"$work/out" || fail "sc create: $(cat "$work/out")"
# Wine's sc has no qc: the manager's configuration is read from its registry key.
"$run" reg query 'HKLM\System\CurrentControlSet\Services\'"$service" >"$work/config"
grep -q 'Type.*0x10$' "$work/config" && grep -q 'Start.*0x2$' "$work/config" &&
  grep -q 'ObjectName.*LocalSystem$' "$work/config" ||
  fail "the service is not an own-process auto-start one of the system account: $(cat "$work/config")"
sc start "$service" >/dev/null
await "the service never answered: $(cat "$work/err" 2>/dev/null)" answers
[ "$(state_of)" = RUNNING ] || fail "the manager does not see the service running: $(sc query "$service")"
grep -q '"state":{' "$work/state" || fail "the answer holds no state: $(cat "$work/state")"
ok "installed, started, and \`call\` answers a state"

# The data folder: %ProgramData%\Corvane as the service's environment names it (wine gives
# services the public profile folder as ProgramData). Wine keeps no owner or access list set on
# a file (its mode stays as the Unix umask made it), so the folder's protected list is shown
# only on Windows (platform/win32's access-lists cases); here the service's own check of the
# folder's owner passed, and nothing it wrote was taken for another account's.
data=
for candidate in "$prefix/drive_c/users/Public/Corvane" "$prefix/drive_c/ProgramData/Corvane"; do
  [ -f "$candidate/book.json" ] && data=$candidate
done
[ -n "$data" ] || fail "no data folder with a book: $(ls "$prefix/drive_c/users/Public" "$prefix/drive_c/ProgramData")"
ls "$data" | grep -q '\.foreign$' && fail "the service set aside what it wrote itself: $(ls "$data")"
# Wine's trace library starts the data use's session but refuses every opening of its reports
# as access denied; the data use count records that at its first count, before or after this
# look. Any other recorded error is a fault.
wine_lacks_trace='data use count: the reports could not be read (trace: open "Corvane Traffic": access denied'
if [ -e "$data/last-error.txt" ] && ! grep -qF "$wine_lacks_trace" "$data/last-error.txt"; then
  fail "the service recorded an error: $(cat "$data/last-error.txt")"
fi
ok "the data folder ${data#"$prefix/"} is made and taken for the service's own"

# The firewall plan in the stand-in engine: the working rules in a dynamic session of the
# service's process.
engine() { python3 - "$state_file" "$1" <<'EOF'
import sys
sessions, filters = {}, []
for line in open(sys.argv[1]):
    f = line.split()
    if f and f[0] == "S": sessions[f[1]] = {"pid": f[2], "dynamic": f[4] == "1"}
    if f and f[0] == "F": filters.append({"session": f[1], "persistent": int(f[3]) & 1})
what = sys.argv[2]
if what == "working": print(sum(1 for x in filters if sessions.get(x["session"], {}).get("dynamic")))
if what == "persistent": print(sum(1 for x in filters if x["persistent"]))
if what == "all": print(len(filters))
if what == "pids": print(" ".join(sorted({s["pid"] for s in sessions.values() if s["dynamic"]})))
EOF
}
[ -f "$state_file" ] || fail "the service laid nothing in the stand-in engine"
working=$(engine working)
[ "$working" -gt 0 ] || fail "no working rules in the engine: $(cat "$state_file")"
ok "the service laid $working working rules in the stand-in engine"

# Block everything, written to the book, and the book kept over a stop and a start.
svc call '{"op":"blockAll","on":true}' | grep -q '"ok":true' || fail "Block everything"
grep -q '"blockAll": true' "$data/book.json" || fail "the book does not hold Block everything: $(cat "$data/book.json")"
blocked=$(engine working)
sc stop "$service" >/dev/null
await "the service did not stop: $(sc query "$service")" stopped
[ "$(engine working)" = 0 ] || fail "working rules outlived the service: $(cat "$state_file")"
standing=$(engine persistent)
ok "stopped: its $blocked working rules went with it, $standing standing rules stay"
sc start "$service" >/dev/null
await "the service never answered after its restart: $(cat "$work/err" 2>/dev/null)" answers
grep -q '"blockAll":true' "$work/state" || fail "Block everything was lost over the restart: $(cat "$work/state")"
[ "$(engine working)" = "$blocked" ] || fail "the restart laid $(engine working) working rules, not $blocked"
ok "the book survives a stop and a start: Block everything and its $blocked rules are back"

# The scheduled safe clean of the desktop program: the user's kinds itself, Windows' crash
# records by the service, one line in the user's history.
dump=$windows/Minidump/wine-test.dmp
mkdir -p "$(dirname "$dump")"
head -c 65536 /dev/zero >"$dump"
local_app=$("$run" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
history=$("$run" winepath -u "$local_app\\Corvane\\clean\\history.json" 2>/dev/null | tr -d '\r')
rm -f "$history"
"$run" "$desk" --safe-clean >/dev/null 2>&1 || fail "corvane.exe --safe-clean answered $?"
[ ! -e "$dump" ] || fail "the safe clean left Windows' crash record"
python3 - "$history" <<'EOF' || fail "the safe clean's history: $(cat "$history" 2>/dev/null)"
import json, sys
newest = json.load(open(sys.argv[1]))[0]
assert newest.get("scheduled") is True, newest
assert "dumps" in newest["ids"] and newest["freed"] >= 65536, newest
EOF
ok "corvane.exe --safe-clean had the service clean Windows' crash records, and recorded it"

# Stopped and removed; `release` takes away whatever stands.
sc stop "$service" >/dev/null
await "the service did not stop" stopped
sc delete "$service" >"$work/out" || fail "sc delete: $(cat "$work/out")"
sc query "$service" >/dev/null && fail "the service is still known: $(sc query "$service")"
(cd "$windows" && svc release) || fail "release"
[ "$(engine all)" = 0 ] || fail "rules stand after release: $(cat "$state_file")"
ok "stopped, removed, and after \`release\` no rule stands"
echo "corvane-svc under wine: all passed"

#!/usr/bin/env bash
# setup_test.sh <corvane-setup.exe> <wine prefix> <version> <carries corvane.exe: 0|1> [<stand-in fwpuclnt.dll>]
# Runs the installer silently in a fresh wine prefix: an install, an update over the running
# service, a failed update, the uninstaller and a second install, checking after each what is
# on the PC. Wine lacks the filtering engine, and the product loads fwpuclnt.dll from the system
# folder only, so for this run the stand-in engine of the unit tests takes the place of wine's
# own there and wine is told to load it (the native one) for corvane-svc.exe.
set -uo pipefail
setup=$1 prefix=$2 version=$3 desk=$4 stand_in=${5:-}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export CORVANE_WFP_STAND_IN='C:\users\Public'

# Wine's services end with the wine server, which ends a few seconds after its last program.
wineserver -p </dev/null >/dev/null 2>&1

inst="$prefix/drive_c/Program Files/Corvane"
winst='C:\Program Files\Corvane'
data="$prefix/drive_c/ProgramData/Corvane"
# Wine hands its services another ProgramData than its signed-in programs: the service's own
# data folder is there (on a PC both are C:\ProgramData).
service_data="$prefix/drive_c/users/Public/Corvane"
service_key='HKLM\System\CurrentControlSet\Services\Corvane'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane'
link="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Corvane.lnk"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
step() { echo "-- $*"; }
w() { wine "$@" 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
has_key() { w reg query "$1" >/dev/null; }
# One value from a key's listing, whose lines read "    Name    REG_TYPE    data".
value() { awk -v n="$2" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' <<<"$1"; }
expect() {  # what, got, wanted
  [ "$2" == "$3" ] || fail "$1: got '$2', wanted '$3'"
}
# Wine's net.exe lists the services that run.
running() { w net start | grep -qx '   *Corvane' ; }
wait_until() {  # seconds, command...: waits for a state the system reaches by itself
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 1
  done
}
install() { w "$setup" "$@"; }
with_stand_in() {
  [ -n "$stand_in" ] || return 0
  cp "$stand_in" "$prefix/drive_c/windows/system32/fwpuclnt.dll"
  w reg add 'HKCU\Software\Wine\AppDefaults\corvane-svc.exe\DllOverrides' /v fwpuclnt /d native /f >/dev/null
}

check_installed() {
  [ -f "$inst/corvane-svc.exe" ] || fail "corvane-svc.exe is not installed"
  [ -f "$inst/uninstall.exe" ] || fail "the uninstaller is not installed"
  local service listed
  service=$(w reg query "$service_key") || fail "there is no service Corvane"
  expect "service program" "$(value "$service" ImagePath)" "\"$winst\\corvane-svc.exe\""
  expect "service type (own process)" "$(value "$service" Type)" 0x10
  expect "service start (automatic)" "$(value "$service" Start)" 0x2
  expect "service account" "$(value "$service" ObjectName)" LocalSystem
  expect "service display name" "$(value "$service" DisplayName)" Corvane
  listed=$(w reg query "$uninstall_key")
  expect "listed version" "$(value "$listed" DisplayVersion)" "$version"
  expect "listed uninstaller" "$(value "$listed" UninstallString)" "\"$winst\\uninstall.exe\""
  if ((desk)); then
    [ -f "$inst/corvane.exe" ] || fail "corvane.exe is not installed"
    [ -f "$link" ] || fail "there is no Start-menu entry"
    expect "tray at sign-in" "$(value "$(w reg query "$run_key")" Corvane)" "\"$winst\\corvane.exe\" --tray"
  fi
  wait_until 60 running || fail "the service does not run"
}

with_stand_in
step "a silent install into a fresh PC"
install /silent || fail "the install answered $?"
check_installed
step "the service answers"
ask() { wine "$inst/corvane-svc.exe" call '{"op":"state"}' 2>&1 | tr -d '\r' | head -c 400; }
answers() { call_answer=$(ask); grep -q '"version":"'"$version"'"' <<<"$call_answer"; }
call_ok=0
wait_until 60 answers && call_ok=1
((call_ok)) || echo "NOTE: corvane-svc call did not answer: $call_answer (last-error.txt: $(cat "$service_data/last-error.txt" 2>/dev/null))"
[ -s "$service_data/book.json" ] || fail "the service made no book in its data folder"

step "an update over the running service keeps the data folder and clears an old failure"
mkdir -p "$data"
echo kept >"$data/marker"
printf '0.0.1\nthe old programs could not be replaced\n' >"$data/update-failed.txt"
install /S || fail "the update answered $?"
check_installed
[ -f "$data/marker" ] || fail "the update lost the data folder's files"
[ -s "$service_data/book.json" ] || fail "the update lost the service's book"
wait_until 60 answers || fail "the service does not answer after the update: $call_answer"
[ ! -e "$data/update-failed.txt" ] || fail "the update left the earlier failure"
[ ! -e "$inst/corvane-svc.exe.old" ] || fail "the update left the old program"

step "a failed update puts the old programs back and says why"
mkdir "$inst/corvane-svc.exe.new"  # where the new program would be written
echo old >>"$inst/corvane-svc.exe"  # marks the old program
before=$(md5sum <"$inst/corvane-svc.exe")
if install /silent; then fail "a failed update answered 0"; fi
rmdir "$inst/corvane-svc.exe.new"
expect "the program after a failed update" "$(md5sum <"$inst/corvane-svc.exe")" "$before"
expect "update-failed.txt's version" "$(head -n 1 "$data/update-failed.txt" 2>/dev/null | tr -d '\r')" "$version"
reason=$(sed -n 2p "$data/update-failed.txt" 2>/dev/null | tr -d '\r')
[ -n "$reason" ] || fail "update-failed.txt gives no reason"
echo "   reason: $reason"
wait_until 60 running || fail "the old service does not run again after a failed update"

step "the uninstaller removes the service, programs, Run value and entry, and keeps the data folder"
w "$inst/uninstall.exe" /S || fail "the uninstaller answered $?"
# The uninstaller runs from a copy of itself in the temporary folder, so that it can remove
# its own file; the first process ends at once.
wait_until 120 test ! -e "$inst" || fail "the program folder is still there"
! has_key "$service_key" || fail "the service is still there"
! has_key "$uninstall_key" || fail "the list of apps still holds Corvane"
[ -z "$(value "$(w reg query "$run_key")" Corvane)" ] || fail "the Run value is still there"
[ ! -e "$link" ] || fail "the Start-menu entry is still there"
[ -f "$data/marker" ] || fail "the uninstaller removed the data folder"

step "a second install"
install /silent || fail "the second install answered $?"
check_installed
[ -f "$data/marker" ] || fail "the second install lost the data folder"

w "$inst/uninstall.exe" /S >/dev/null
wait_until 120 test ! -e "$inst" || true
wineserver -k 2>/dev/null

((call_ok)) || fail "corvane-svc call '{\"op\":\"state\"}' did not answer under wine: $call_answer"
if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every check passed"

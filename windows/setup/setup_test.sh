#!/usr/bin/env bash
# setup_test.sh <corvane-setup.exe> <wine prefix> <version> <carries corvane.exe: 0|1> <stand-in fwpuclnt.dll>
#               <deploy-tool.exe>
# Runs the installer silently in a fresh wine prefix: an install, an update over the running
# service and tray, a failed update, the uninstall that the list of apps names run as a
# deployment tool runs it, a second install, an update that fails while another program holds
# a program open and an uninstall then, a restart, and a third install and uninstall, checking
# after each what is on the PC: the service manager's entry, the registry, the list of apps, the
# programs' own version records, manifests and icons (read back with windres), the tray's
# process, the exit codes, and the signatures when the build signed. Wine lacks the filtering
# engine, and the product loads fwpuclnt.dll from the system folder only, so for this run the
# stand-in engine of the unit tests takes the place of wine's own there and wine is told to load
# it (the native one) for corvane-svc.exe. With an X display (the test runs under xvfb-run) the
# prefix gets a desktop with a shell and a notification area, where the tray runs.
# From the environment: WINDRES, MAKER, ABOUT_URL, HELP_URL, SIGN_CERT (the certificate the
# build signed with, if any), SOURCE_DATE (the commit's time, if known), SHIPPED (the folder of
# the shipped programs), WIREGUARD (the library the build carries, if any).
set -uo pipefail
setup=$1 prefix=$2 version=$3 desk=$4 stand_in=${5:-} deploy_tool=${6:-}
if [ -z "$stand_in" ] || [ ! -f "$stand_in" ]; then
  echo "FAIL: the stand-in filtering library ${stand_in:-(none given)} is not built: build the target wfp_stand_in (it comes with corvane_setup) first."
  exit 1
fi
if [ -z "$deploy_tool" ] || [ ! -f "$deploy_tool" ]; then
  echo "FAIL: the test's deploy-tool.exe ${deploy_tool:-(none given)} is not built: build the target setup_deploy_tool (it comes with corvane_setup) first."
  exit 1
fi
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
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
user_run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane'
event_source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\Corvane'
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
# The installer and the uninstaller start programs that outlive them (the desktop, the tray),
# which would hold a pipe open: their output goes nowhere.
install() { wine "$setup" "$@" </dev/null >/dev/null 2>&1; }
uninstall() { wine "$inst/uninstall.exe" "$@" </dev/null >/dev/null 2>&1; }
# One of the entry's commands, as a deployment tool runs it: that command line as it stands,
# waited for; sets entry_code to its exit code (more than a Unix exit status holds) and prints
# how long the tool waited.
run_entry() {  # value name
  local out=$prefix/deploy-tool.out
  wine "$deploy_tool" run "$1" </dev/null >"$out" 2>&1
  local line
  line=$(tr -d '\r' <"$out" | tail -n 1)
  echo "   $1: $line"
  entry_code=$(sed -n 's/.*: exit code \([0-9]*\)$/\1/p' <<<"$line")
}
# Another program that holds one of the installed programs open (neither renamed nor deleted).
hold_open() {  # file name in the program folder
  hold_out=$prefix/hold.out
  rm -f "$hold_out"
  wine "$deploy_tool" hold "$winst\\$1" 900 </dev/null >"$hold_out" 2>&1 &
  hold_pid=$!
  wait_until 30 grep -q held "$hold_out" || fail "$1 could not be held open: $(cat "$hold_out")"
}
pending_renames() {
  w reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations
}
new_copies() {
  local file
  for file in "$inst"/*.new; do
    [ -e "$file" ] && printf '%s ' "${file##*/}"
  done
}
in_program_folder() { find "$inst" -mindepth 1 -maxdepth 1 -printf '%f ' 2>/dev/null; }
with_stand_in() {
  cp "$stand_in" "$prefix/drive_c/windows/system32/fwpuclnt.dll"
  w reg add 'HKCU\Software\Wine\AppDefaults\corvane-svc.exe\DllOverrides' /v fwpuclnt /d native /f >/dev/null
}
# Every program of this prefix runs on one wine desktop (its explorer is the shell, with a task
# bar and a notification area), as a signed-in user's programs do.
on_screen=0
with_desktop() {
  [ -n "${DISPLAY:-}" ] || return 0
  w reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null &&
    w reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null || return 0
  # Started here, so that it holds none of the test's pipes.
  wine explorer /desktop=Default,1024x768 </dev/null >/dev/null 2>&1 &
  wait_until 30 desktop_runs || { fail "the wine desktop did not start"; return 0; }
  # Its shell window comes a moment after its process.
  sleep 3
  on_screen=1
}
desktop_runs() { [ -n "$(prefix_pids 'explorer\.exe /desktop')" ]; }

# The desktop program's processes of this prefix (wine runs each as a process of this system).
prefix_pids() {  # pattern
  local pid
  for pid in $(pgrep -f "$1" 2>/dev/null); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$prefix" && echo "$pid"
  done
}
desk_pids() { prefix_pids 'corvane\.exe'; }
tray_runs() { [ -n "$(desk_pids)" ]; }
no_desk_runs() { [ -z "$(desk_pids)" ]; }

# A program's resources as windres writes them out: its version record, manifest and icons.
resources() { "$WINDRES" -i "$1" -O rc 2>/dev/null; }
record() {  # resources, field: one field of the version record
  sed -n 's/^ *VALUE "'"$2"'", "\(.*\)"$/\1/p' <<<"$1" | sed 's/\\0$//' | head -n 1
}
check_program() {  # file, description, manifest words...
  local file=$1 description=$2 rc name
  name=$(basename "$file")
  shift 2
  rc=$(resources "$file")
  [ -n "$rc" ] || { fail "$name has no resources"; return; }
  expect "$name CompanyName" "$(record "$rc" CompanyName)" "$MAKER"
  expect "$name ProductName" "$(record "$rc" ProductName)" Corvane
  expect "$name FileDescription" "$(record "$rc" FileDescription)" "$description"
  expect "$name FileVersion" "$(record "$rc" FileVersion)" "$version"
  expect "$name ProductVersion" "$(record "$rc" ProductVersion)" "$version"
  expect "$name OriginalFilename" "$(record "$rc" OriginalFilename)" "$name"
  [[ "$(record "$rc" LegalCopyright)" == *"$MAKER"* ]] || fail "$name LegalCopyright does not name $MAKER"
  # The icon as windres writes it out: group 1 (type 14) and its images (type 3), one a size.
  grep -q '^1 14 ' <<<"$rc" || fail "$name carries no icon 1"
  expect "$name's icon sizes" "$(grep -c '^[0-9]* 3 ' <<<"$rc")" 8
  local manifest
  manifest=$(python3 "$(dirname "$0")/resource_of.py" "$file" manifest 2>&1) || { fail "$name: $manifest"; return; }
  local word
  for word in "$@"; do
    grep -q -- "$word" <<<"$manifest" || fail "$name's manifest lacks $word"
  done
}

check_installed() {
  [ -f "$inst/corvane-svc.exe" ] || fail "corvane-svc.exe is not installed"
  [ -f "$inst/uninstall.exe" ] || fail "the uninstall command is not installed"
  [ -f "$inst/remove.exe" ] || fail "the uninstaller is not installed"
  local service listed
  service=$(w reg query "$service_key") || fail "there is no service Corvane"
  expect "service program" "$(value "$service" ImagePath)" "\"$winst\\corvane-svc.exe\""
  expect "service type (own process)" "$(value "$service" Type)" 0x10
  expect "service start (automatic)" "$(value "$service" Start)" 0x2
  expect "service account" "$(value "$service" ObjectName)" LocalSystem
  expect "service display name" "$(value "$service" DisplayName)" Corvane
  expect "service description" "$(value "$service" Description)" \
    "Keeps this PC's per-program network rules, its kill switch and the company VPN."
  # REG_MULTI_SZ as reg lists it: the names joined by \0.
  expect "service dependency" "$(value "$service" DependOnService)" "BFE"
  # The service's lines in the Application log are described by its own message table: event 1
  # is the service's sentence, whole.
  local source message
  source=$(w reg query "$event_source_key") || fail "the Application log knows no source Corvane"
  expect "event source message file" "$(value "$source" EventMessageFile)" "$winst\corvane-svc.exe"
  expect "event source types (error, warning, information)" "$(value "$source" TypesSupported)" 0x7
  message=$(python3 "$(dirname "$0")/resource_of.py" "$inst/corvane-svc.exe" message 1 2>&1)
  expect "the service's event 1" "$message" "%1"
  listed=$(w reg query "$uninstall_key")
  expect "listed version" "$(value "$listed" DisplayVersion)" "$version"
  expect "listed uninstaller" "$(value "$listed" UninstallString)" "\"$winst\\uninstall.exe\""
  expect "listed quiet uninstaller" "$(value "$listed" QuietUninstallString)" "\"$winst\\uninstall.exe\" /S"
  expect "listed publisher" "$(value "$listed" Publisher)" "$MAKER"
  expect "listed icon" "$(value "$listed" DisplayIcon)" "\"$winst\\corvane-svc.exe\",0"
  expect "listed about link" "$(value "$listed" URLInfoAbout)" "$ABOUT_URL"
  expect "listed help link" "$(value "$listed" HelpLink)" "$HELP_URL"
  if [ -n "${WIREGUARD:-}" ]; then
    cmp -s "$WIREGUARD" "$inst/wireguard.dll" || fail "wireguard.dll is not installed beside the service"
  else
    [ ! -e "$inst/wireguard.dll" ] || fail "a wireguard.dll was installed that the build did not give"
  fi
  if ((desk)); then
    [ -f "$inst/corvane.exe" ] || fail "corvane.exe is not installed"
    [ -f "$link" ] || fail "there is no Start-menu entry"
    expect "tray at every sign-in" "$(value "$(w reg query "$run_key")" Corvane)" "\"$winst\\corvane.exe\" --tray"
    expect "tray at the installing user's sign-in" "$(value "$(w reg query "$user_run_key")" Corvane)" ""
  fi
  wait_until 60 running || fail "the service does not run"
}

# The installed programs are the shipped ones (stripped, their debug information kept apart),
# each with its version record, manifest and icon; the uninstaller names itself.
check_programs() {
  local name
  for name in corvane-svc.exe corvane.exe uninstall.exe; do
    [ "$name" == corvane.exe ] && ((!desk)) && continue
    cmp -s "$SHIPPED/$name" "$inst/$name" || fail "the installed $name is not the shipped one"
    [ -s "$SHIPPED/$name.debug" ] || fail "$name's debug information was not kept beside it"
    echo "   $name: $(stat -c %s "$inst/$name") bytes installed, $(stat -c %s "$SHIPPED/$name.debug") bytes of debug information kept apart"
    # The release's files are dated to its commit, whenever it was built (makensis keeps a time
    # to the even second at or before it).
    [ -z "${SOURCE_DATE:-}" ] || expect "$name's time" "$(stat -c %Y "$inst/$name")" $((SOURCE_DATE / 2 * 2))
  done
  check_program "$inst/corvane-svc.exe" "Corvane service" asInvoker 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a \
    Microsoft.Windows.Common-Controls
  ((desk)) && check_program "$inst/corvane.exe" Corvane asInvoker 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a \
    Microsoft.Windows.Common-Controls PerMonitorV2 '<longPathAware[^>]*>true<'
  check_program "$inst/uninstall.exe" "Removes Corvane" requireAdministrator 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a
  expect "the uninstaller's description" "$(record "$(resources "$inst/remove.exe")" FileDescription)" \
    "Installs and removes Corvane"
  if [ -n "${SIGN_CERT:-}" ]; then
    local file
    for file in "$setup" "$inst/corvane-svc.exe" "$inst/corvane.exe" "$inst/uninstall.exe" \
      "$inst/remove.exe"; do
      [ -e "$file" ] || continue
      osslsigncode verify -CAfile "$SIGN_CERT" -in "$file" >/dev/null 2>&1 || fail "$(basename "$file") is not signed right"
    done
  fi
}

with_stand_in
with_desktop
step "a silent install into a fresh PC"
install /silent || fail "the install answered $?"
check_installed
check_programs
step "the service answers"
ask() { wine "$inst/corvane-svc.exe" call '{"op":"state"}' 2>&1 | tr -d '\r' | head -c 400; }
answers() { call_answer=$(ask); grep -q '"version":"'"$version"'"' <<<"$call_answer"; }
call_ok=0
wait_until 60 answers && call_ok=1
((call_ok)) || echo "NOTE: corvane-svc call did not answer: $call_answer (last-error.txt: $(cat "$service_data/last-error.txt" 2>/dev/null))"
[ -s "$service_data/book.json" ] || fail "the service made no book in its data folder"
if ((desk && on_screen)); then
  step "the install started the installing user's tray"
  wait_until 30 tray_runs || fail "no tray runs after the install"
  tray_before=$(desk_pids)
fi

step "an update over the running service and tray keeps the data folder and clears an old failure"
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
[ ! -e "$inst/corvane.exe.old" ] || fail "the update left the old desktop program"
if ((desk && on_screen)); then
  # The old tray closed before its program was replaced, and the new one started.
  wait_until 30 tray_runs || fail "no tray runs after the update"
  for pid in $tray_before; do
    [ ! -e "/proc/$pid" ] || fail "the old tray ($pid) still runs after the update"
  done
fi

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

step "the entry's quiet uninstall, run as a deployment tool runs it, returns 0 once the uninstaller has closed the tray and removed the service, programs, Run value and entry; it keeps the data folder"
if ((desk && on_screen)); then
  tray_runs || { wine "$inst/corvane.exe" --tray </dev/null >/dev/null 2>&1 & }
  wait_until 30 tray_runs || fail "no tray runs before the uninstall"
fi
run_entry QuietUninstallString
expect "the quiet uninstall's exit code" "$entry_code" 0
# Nothing is left to wait for once the command has returned.
[ ! -e "$inst" ] || fail "the program folder is still there when the uninstall returned: $(in_program_folder)"
! has_key "$service_key" || fail "the service is still there"
! has_key "$uninstall_key" || fail "the list of apps still holds Corvane"
! has_key "$event_source_key" || fail "the Application log still names Corvane as a source"
[ -z "$(value "$(w reg query "$run_key")" Corvane)" ] || fail "the Run value is still there"
[ ! -e "$link" ] || fail "the Start-menu entry is still there"
wait_until 30 no_desk_runs || fail "a Corvane program still runs after the uninstall"
[ -f "$data/marker" ] || fail "the uninstaller removed the data folder"
grep -q 'Program Files\\Corvane' <<<"$(pending_renames)" && fail "the uninstall left Corvane's files to the restart: $(pending_renames)"
# uninstall.exe took away the copy of the uninstaller it ran.
copies=$(ls -d "$prefix"/drive_c/users/*/Temp/corvane-remove-* 2>/dev/null)
[ -z "$copies" ] || fail "the uninstaller's copy is still there: $copies"

step "a second install"
install /silent || fail "the second install answered $?"
check_installed
[ -f "$data/marker" ] || fail "the second install lost the data folder"

# Another program holds one of the programs open: it can be neither moved aside nor deleted.
held=corvane.exe
((desk)) || held=corvane-svc.exe
step "an update while another program holds $held open fails and takes away the new copies it brought"
hold_open "$held"
if install /silent; then fail "an update while $held was held open answered 0"; fi
[ -z "$(new_copies)" ] || fail "the failed update left $(new_copies)"
echo "   reason: $(sed -n 2p "$data/update-failed.txt" 2>/dev/null | tr -d '\r')"
wait_until 60 running || fail "the old service does not run again after the failed update"

step "the entry's quiet uninstall then returns 3010, and the program folder is gone after the restart"
run_entry QuietUninstallString
expect "the quiet uninstall's exit code while $held is held open" "$entry_code" 3010
! has_key "$service_key" || fail "the service is still there"
! has_key "$uninstall_key" || fail "the list of apps still holds Corvane"
left=$(in_program_folder)
expect "what is left in the program folder until the restart" "$left" "$held "
pending=$(pending_renames)
grep -q "Program Files\\\\Corvane\\\\$held" <<<"$pending" || fail "$held is not left to the restart: $pending"
kill "$hold_pid" 2>/dev/null
wait "$hold_pid" 2>/dev/null
# The restart: every program of the PC ends, and Windows carries out what was left to it.
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
w wineboot -r >/dev/null
wineserver -p </dev/null >/dev/null 2>&1
[ ! -e "$inst" ] || fail "the program folder is still there after the restart: $(in_program_folder)"
# Each path that waits for the restart begins with \??\.
! grep -qF "\\??\\" <<<"$(pending_renames)" || fail "the restart left some of what was left to it: $(pending_renames)"
[ -f "$data/marker" ] || fail "the uninstall or the restart removed the data folder"

step "a third install"
install /silent || fail "the third install answered $?"
check_installed

step "an uninstall that cannot remove the program folder leaves it to the next restart"
# A folder the uninstaller knows nothing of: the program folder cannot go while it is there.
mkdir -p "$inst/held/by another program"
# Started as the README says, the command ends with the removal (3010 fits no exit status).
uninstall /S
expect "the last uninstall's exit status (3010's lowest byte)" "$?" $((3010 % 256))
[ ! -e "$inst/uninstall.exe" ] || fail "the last uninstall left uninstall.exe"
grep -q 'Program Files\\Corvane' <<<"$(pending_renames)" ||
  fail "the folder that could not be removed is not left to the restart: $(pending_renames)"
! has_key "$service_key" || fail "the service is still there after the last uninstall"
[ ! -e "$inst/corvane-svc.exe" ] || fail "the last uninstall left corvane-svc.exe"
wineserver -k 2>/dev/null

((call_ok)) || fail "corvane-svc call '{\"op\":\"state\"}' did not answer under wine: $call_answer"
((on_screen)) || echo "NOTE: no X display: the tray's start and end were not checked"
if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every check passed"

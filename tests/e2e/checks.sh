#!/usr/bin/env bash
# The health and safety checks end to end: the service on a fresh stand-in PC runs its probes
# through the PC's PowerShell, answers a fix with the fixed command and a new check, scans a
# stick on request, and notices a stick plugged in after it started (and scans it when asked
# to). The PC's PowerShell records every command it is given.
#
#   checks.sh <corvane-svc> <corvane-pc>
set -euo pipefail
built_svc=$1
pc=$2

source "$(dirname "$0")/stand_in.sh"
calls="$CORVANE_PC/programs/calls.json"

put_service "$built_svc"
"$pc" drive-plug E: removable >/dev/null
"$pc" service install "$svc"
start_service
grep -q '"secureOK":true,"healthOK":true' "$work/state" || fail "the probes are not there: $(cat "$work/state")"

# Notices after the newest one so far, once the text shows up (the tick runs every 2 seconds).
seq_now() { "$svc" call '{"op":"state"}' | grep -o '"seq":[0-9]*' | tail -1 | cut -d: -f2; }
notice_within() {  # TENTHS AFTER TEXT: whether the text shows up within that many tenths of a second
  for _ in $(seq "$1"); do
    "$svc" call "{\"op\":\"notices\",\"after\":$2}" >"$work/notices"
    grep -qF "$3" "$work/notices" && return 0
    sleep 0.1
  done
  return 1
}
await_notice() {  # AFTER TEXT
  notice_within 150 "$1" "$2" || fail "no notice '$2': $(cat "$work/notices")"
}

# The probes' answers are given here, so that nothing depends on the day the test runs.
printf '\xef\xbb\xbf{"cpu":12,"cpuName":"Core i5","cores":8,"memTotal":1000,"memFree":400,"disks":{"n":"C:","free":64424509440,"size":536870912000},
 "topCpu":[{"n":"msedge","v":24},{"n":"svchost#3","v":8},{"n":"explorer","v":3}]}\r\n' >"$work/calm.json"
"$pc" probe-answer health "$work/calm.json" >/dev/null
"$svc" call '{"op":"healthCheck"}' >"$work/health"
grep -q '"ok":true' "$work/health" || fail "health: $(cat "$work/health")"
grep -q '"cpu":12,"cpuName":"Core i5","cores":8,"memUsed":600,"memTotal":1000,"disks":\[{"n":"C:","free":64424509440,"size":536870912000}\]' \
  "$work/health" || fail "health view: $(cat "$work/health")"
grep -q '"topCpu":\[{"n":"msedge","v":3},{"n":"svchost#3","v":1}\]' "$work/health" || fail "top processor use: $(cat "$work/health")"
grep -q '"findings":\[\]' "$work/health" || fail "a calm PC has nothing to look at: $(cat "$work/health")"
grep -q '"state":{' "$work/health" || fail "no screen state with the health view"
echo '{"temp":91.2,"disks":{"n":"C:","free":1073741824,"size":107374182400}}' >"$work/hot.json"
"$pc" probe-answer health "$work/hot.json" >/dev/null
"$svc" call '{"op":"healthCheck"}' >"$work/health"
grep -qF '"id":"hot","title":"This PC is running hot","words":"Windows reports 91 °C inside.' "$work/health" ||
  fail "hot: $(cat "$work/health")"
grep -qF '"id":"disk-C:","title":"Drive C: is almost full","words":"Only 1.0 GB of 100.0 GB is free.' "$work/health" ||
  fail "drive: $(cat "$work/health")"
"$pc" probe-answer health "$work/hot.json" 1 >/dev/null
"$svc" call '{"op":"healthCheck"}' >"$work/health"
grep -q '"ok":false,"words":"Windows did not answer the device health questions. Try again in a moment."' "$work/health" ||
  fail "a failed probe: $(cat "$work/health")"
ok "device health from the probe, its findings, a failed probe"

echo '{"bl":"0","autorun":145,"rdp":1,"apps":"Notepad++"}' >"$work/open.json"
"$pc" probe-answer safety "$work/open.json" >/dev/null
"$svc" call '{"op":"secureCheck"}' >"$work/secure"
grep -q '"ok":true' "$work/secure" || fail "secure: $(cat "$work/secure")"
grep -q '"look":2,' "$work/secure" || fail "two things to look at: $(cat "$work/secure")"
grep -qF '"id":"encryption","title":"Drive encryption","state":"look","words":"The Windows drive is not encrypted.' "$work/secure" ||
  fail "encryption: $(cat "$work/secure")"
"$svc" call '{"op":"secureFix","text":"autorun-off"}' >"$work/fix"
grep -q '"ok":true,"words":"Done. The check ran again.","state":' "$work/fix" || fail "fix: $(cat "$work/fix")"
grep -q '"secure":{"lines":\[' "$work/fix" || fail "no new check with the fix"
grep -qF "New-Item -Path 'HKLM:\\\\SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Policies\\\\Explorer' -Force -ErrorAction Stop|Out-Null;Set-ItemProperty" "$calls" ||
  fail "the fix command was not run: $(cat "$calls")"
"$svc" call '{"op":"secureFix","text":"Get-Process"}' | grep '"words":"That change is not one Corvane makes."' >/dev/null ||
  fail "an unknown fix"
ok "the safety check, a fix and its new check, an unknown fix"

before=$(seq_now)
"$svc" call '{"op":"usbScan","text":"e:"}' | grep '"ok":true,"words":"Microsoft Defender is scanning the USB stick.' >/dev/null ||
  fail "usbScan"
await_notice "$before" 'Microsoft Defender finished scanning the USB stick E:. Windows Security shows anything it found.'
grep -qF "Start-MpScan -ScanType CustomScan -ScanPath 'E:\\\\' -ErrorAction Stop" "$calls" || fail "no scan of E:"
"$svc" call '{"op":"usbScan","text":"E:\\"}' | grep '"ok":false' >/dev/null || fail "a path after the drive is refused"
ok "a stick scanned on request"

# The service's first tick takes the sticks in the PC as seen, and one plugged in before it is
# never announced. Sticks of new letters go in, one at a time, until one is announced: the first
# tick has passed.
first_look() {
  local letter before
  for letter in Z Y X W V U; do
    before=$(seq_now)
    "$pc" drive-plug "$letter:" removable >/dev/null
    notice_within 40 "$before" "($letter:)" && return 0
  done
  fail "no stick plugged in was ever announced"
}
first_look
before=$(seq_now)
"$pc" drive-plug F: removable >/dev/null
await_notice "$before" 'A USB stick was plugged in (F:). Scan it with Microsoft Defender before opening its files: Health, PC safety.'
grep -q '(E:)' "$work/notices" && fail "the stick in the PC at start was announced"
"$svc" call '{"op":"usbAuto","on":true}' | grep '"ok":true' >/dev/null || fail "usbAuto"
before=$(seq_now)
"$pc" drive-plug G: removable >/dev/null
await_notice "$before" 'A USB stick was plugged in (G:). Microsoft Defender is scanning it first.'
await_notice "$before" 'Microsoft Defender finished scanning the USB stick G:.'
grep -qF "Start-MpScan -ScanType CustomScan -ScanPath 'G:\\\\' -ErrorAction Stop" "$calls" || fail "no scan of G:"
ok "sticks plugged in are noticed, and scanned when asked for"

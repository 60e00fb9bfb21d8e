#!/usr/bin/env bash
# reproducible_test.sh <work folder> <makensis> <corvane-setup.nsi> <commit time> <corvane-svc.exe>
#                      <uninstall.exe> <corvane.exe or ""> <the build's common defines...>
# What makes two builds of one commit the same installer, checked without building twice (which
# windows/setup/reproduce.sh does, at a few minutes a build): the shipped programs and their
# debug information carry the commit's time in their headers (the linker writes none; objcopy
# writes SOURCE_DATE_EPOCH's), and makensis, run twice at different times on the same
# programs written at different times, each time carried with the commit's time (carry.sh),
# makes the same installer byte for byte. The programs carried with their own times make
# another, so the comparison sees a time.
set -uo pipefail
work=$1 makensis=$2 script=$3 commit_time=$4 svc=$5 uninstall=$6 desk=$7
shift 7
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

header_time() {  # program: the COFF header's TimeDateStamp
  local header
  header=$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -tu4 -j $((header + 8)) -N 4 "$1" | tr -d ' '
}
programs=("$svc" "$uninstall")
[ -n "$desk" ] && programs+=("$desk")
for file in "${programs[@]}" "${programs[@]/%/.debug}"; do
  [ "$(header_time "$file")" == "$commit_time" ] ||
    fail "$(basename "$file")'s header holds the time $(header_time "$file"), not the commit's $commit_time"
done

rm -rf "$work"
mkdir -p "$work/built"
cp "${programs[@]}" "$work/built/"
installer() {  # out file, time to carry the programs with ("" for their own)
  "$here/carry.sh" "$2" "$work/carried" "$work"/built/*.exe || return 1
  local defines=(-DSVC_EXE="$work/carried/corvane-svc.exe" -DUNINSTALL_EXE="$work/carried/uninstall.exe"
                 -DOUTFILE="$1")
  [ -n "$desk" ] && defines+=(-DDESK_EXE="$work/carried/corvane.exe")
  "$makensis" -V2 -WX "${common[@]}" "${defines[@]}" "$script" >"$work/makensis.log" 2>&1 ||
    { cat "$work/makensis.log"; return 1; }
}
common=("$@")
installer "$work/first.exe" "$commit_time" || fail "makensis failed"
# The programs again, as a later build writes them.
sleep 2
touch "$work"/built/*.exe
installer "$work/second.exe" "$commit_time" || fail "makensis failed the second time"
installer "$work/own-times.exe" "" || fail "makensis failed on the programs' own times"

if cmp -s "$work/first.exe" "$work/second.exe"; then
  echo "   two installers made 2 s apart from programs written 2 s apart: the same $(stat -c %s "$work/first.exe") bytes"
else
  fail "two installers of the same programs differ in $(cmp -l "$work/first.exe" "$work/second.exe" | wc -l) bytes"
fi
cmp -s "$work/first.exe" "$work/own-times.exe" && fail "the programs' own times made no difference: the test sees no time"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every check passed"

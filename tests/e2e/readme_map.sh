#!/usr/bin/env bash
# The README's map of the source tree ("What is here") against the tree itself: every path a
# line names exists, every line starts with the folder it is about, and every package folder
# the top CMakeLists.txt builds has its line, in the same order; and its table of the pipe's
# operations against the service's own, gate by gate.
#
#   readme_map.sh <source folder>
set -euo pipefail
cd "$1"

fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok: $*"; }

lines=$(awk '/^## What is here$/ {on = 1; next} /^## / {on = 0} on && /^- `/' README.md)
[ -n "$lines" ] || fail "the README has no folder lines under \"What is here\""

# Every name in backticks that holds a slash is a path in the tree.
while IFS= read -r path; do
  [ -e "$path" ] || fail "the README names $path, which does not exist"
done < <(grep -o '`[^`]*/[^`]*`' <<<"$lines" | tr -d '`' | sed 's/ .*//')
ok "every path the folder lines name exists"

# Each line opens with its folder.
folders=$(sed -n 's/^- `\([^`]*\/\)`[,:].*/\1/p' <<<"$lines")
[ "$(wc -l <<<"$folders")" = "$(wc -l <<<"$lines")" ] || fail "a folder line does not start with its folder"
while IFS= read -r folder; do
  [ -d "$folder" ] || fail "the folder line $folder is not a folder"
done <<<"$folders"
ok "each line starts with its folder"

# The packages, in the order CMakeLists.txt lists them, skipping those not made yet.
packages=$(sed -n '/^set(CORVANE_PACKAGES$/,/^)$/p' CMakeLists.txt | sed -n 's/^  \([a-z].*\)$/\1\//p')
built=$(while IFS= read -r p; do [ -f "${p}CMakeLists.txt" ] && echo "$p"; done <<<"$packages")
named=$(grep -Fx -f <(echo "$built") <<<"$folders" || true)
[ "$named" = "$built" ] || {
  diff <(echo "$built") <(echo "$named") || true
  fail "the folder lines do not name every package in the build's order (< the build, > the README)"
}
ok "every package of the build has its line, in the build's order"

# The pipe's operations: the README's table names every operation of the service's one table,
# and no other, each in the column of its gate.
ops=$(sed -n 's/^ *{"\([A-Za-z]*\)", \([A-Za-z]*\), [A-Za-z]*,.*/\1 \2/p' windows/core/operations.cpp | sort)
[ -n "$ops" ] || fail "no operations read from windows/core/operations.cpp"
table=$(cut -d' ' -f1 <<<"$ops")
rows=$(awk '/^## The pipe.s operations$/ {on = 1; next} /^## / {on = 0} on && /^\| [a-z]/' README.md)
listed=$(grep -o '`[A-Za-z]*`' <<<"$rows" | tr -d '`' | sort)
[ "$listed" = "$table" ] || {
  diff <(echo "$table") <(echo "$listed") || true
  fail "the README's operations are not the service's (< the table, > the README)"
}
ok "the README lists the $(wc -l <<<"$table") operations of the service's table"

# Each gate's column, with "(on)" or "(off)" where the gate holds only for switching that way.
unknown=$(cut -d' ' -f2 <<<"$ops" | sort -u | grep -vxE 'Open|Admin|Closed|ClosedWhenOn|ClosedWhenOff' || true)
[ -z "$unknown" ] || fail "the README's table has no column for the gate $unknown"
gated=$(sed -e 's/ Open$/ open/' -e 's/ Admin$/ admin/' -e 's/ Closed$/ closed/' -e 's/ ClosedWhenOn$/ closed (on)/' \
  -e 's/ ClosedWhenOff$/ closed (off)/' <<<"$ops" | sort)
columns=$(awk -F'|' '{
  split("open admin closed", column, " ")
  for (c = 3; c <= 5; c++) {
    n = split($c, item, ",")
    for (i = 1; i <= n; i++) {
      if (!match(item[i], /`[A-Za-z]*`/)) continue
      when = item[i] ~ /\(on\)/ ? " (on)" : item[i] ~ /\(off\)/ ? " (off)" : ""
      print substr(item[i], RSTART + 1, RLENGTH - 2) " " column[c - 2] when
    }
  }
}' <<<"$rows" | sort)
[ "$columns" = "$gated" ] || {
  diff <(echo "$gated") <(echo "$columns") || true
  fail "the README's gate columns are not the table's gates (< the table, > the README)"
}
ok "each operation stands in the column of its gate"

#!/usr/bin/env bash
# reproduce.sh [<commit>]
# Builds the release (the windows-release preset) of one commit (HEAD by default) twice, each
# from a clean clone of its own, in folders of different names, in different time zones and at
# different times, and compares what the two builds made byte for byte: the installer, the
# shipped programs and their debug information. Prints each file's size and SHA-256 and, when
# any differs, the first differing bytes; exits 1 then. Two release builds take their time
# (each a few minutes on a few cores), so this is a check to run, not a test of the suite.
# CORVANE_JOBS sets the build's jobs (default 3).
set -euo pipefail
source_tree=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$source_tree" rev-parse --verify "${1:-HEAD}^{commit}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=(windows/setup/corvane-setup.exe)
for program in corvane-svc corvane uninstall; do
  files+=("windows/setup/shipped/$program.exe" "windows/setup/shipped/$program.exe.debug")
done

build() {  # folder, time zone
  local tree=$work/$1
  git clone -q --no-checkout "$source_tree" "$tree"
  git -C "$tree" checkout -q --detach "$commit"
  local start=$SECONDS
  (cd "$tree" && TZ=$2 cmake --preset windows-release >"$tree.log" 2>&1 &&
    TZ=$2 cmake --build --preset windows-release -j "${CORVANE_JOBS:-3}" >>"$tree.log" 2>&1) ||
    { tail -n 30 "$tree.log"; echo "reproduce: the build in $tree failed"; exit 1; }
  echo "built $commit in $tree ($2) in $((SECONDS - start)) s"
}

build first UTC
sleep 2
build second-build-elsewhere Pacific/Kiritimati

differs=0
for file in "${files[@]}"; do
  a=$work/first/build/windows-release/$file b=$work/second-build-elsewhere/build/windows-release/$file
  [ -e "$a" ] || continue
  printf '%-45s %10s bytes  %s\n' "$file" "$(stat -c %s "$a")" "$(sha256sum <"$a" | cut -c1-64)"
  if ! cmp -s "$a" "$b"; then
    differs=1
    echo "  DIFFERS: $(cmp -l "$a" "$b" | wc -l) bytes, the first at: $(cmp -l "$a" "$b" | head -n 3 | tr '\n' ';')"
  fi
done
if ((differs)); then
  echo "reproduce: the two builds of $commit differ"
  exit 1
fi
echo "reproduce: the two builds of $commit are the same, byte for byte"

#!/usr/bin/env bash
# ship.sh <objcopy> <program.exe> <out folder> [<signing command>...]
# Makes the copy of a built program that the installer carries: its debug information kept
# apart as <out>/<program>.exe.debug, for reading a crash report against it, and the program
# itself stripped and linked to that file by name and checksum (.gnu_debuglink); then signed
# with the signing command when there is one (sign.sh with its settings).
set -euo pipefail
objcopy=$1 program=$2 out=$3
shift 3
name=$(basename "$program")
mkdir -p "$out"
"$objcopy" --only-keep-debug "$program" "$out/$name.debug"
# The link names the file alone: a debugger looks for it beside the program.
(cd "$out" && "$objcopy" --strip-all --add-gnu-debuglink="$name.debug" "$program" "$name.tmp")
mv "$out/$name.tmp" "$out/$name"
if (($#)); then
  "$@" "$out/$name"
fi

#!/usr/bin/env bash
# The real service's saves reach the disk in the order that survives a power cut: watched by
# strace while the service saves its book and its settings lock, each record's ".new" file is
# flushed before it is renamed over the record, and the data folder is flushed after the
# rename, before the reply. (What a cut at each of those steps leaves is the files seam's
# power-cut test, windows/svc/data_folder_power_cut_test.cpp.)
#
#   durable_saves.sh <corvane-svc> <corvane-pc>
set -euo pipefail
built_svc=$1
pc=$2
command -v strace >/dev/null || { echo "skipped: no strace"; exit 77; }

source "$(dirname "$0")/stand_in.sh"

put_service "$built_svc"
"$pc" service install "$svc"
start_service
pid=$(sed -n 's/.*"pid":\([0-9]*\).*/\1/p' "$CORVANE_PC/services/Corvane/status.json")
[ -n "$pid" ] || fail "no service process"
data=$CORVANE_PC/drive/c/ProgramData/Corvane

# Every thread of the service, each file descriptor shown with its path.
strace -f -p "$pid" -y -qq -e trace=fsync,fdatasync,rename,renameat,renameat2 -o "$work/trace" &
tracer=$!
stop_tracer() { kill "$tracer" 2>/dev/null || true; wait "$tracer" 2>/dev/null || true; }
cleanup() { stop_tracer; stand_in_cleanup; }
traced() { awk '/^TracerPid:/ {exit !($2 != 0)}' "/proc/$pid/status"; }
for _ in $(seq 100); do traced && break; sleep 0.1; done
traced || fail "strace did not attach to the service"
sleep 0.3  # the service's other threads

"$svc" call '{"op":"blockAll","on":true}' | grep '"ok":true' >/dev/null || fail "Block everything"
"$svc" call '{"op":"pinSet","text":"2468"}' | grep '"ok":true' >/dev/null || fail "the settings PIN"
sleep 0.5
stop_tracer

# saved NAME: the line numbers of the .new file's flush, the rename over NAME and the folder's
# flush after it; each must come after the one before.
saved() {
  local name=$1 flushed renamed folder
  renamed=$(grep -n "rename[a-z0-9]*(.*$name\.new\", .*/$name\"" "$work/trace" | tail -1 | cut -d: -f1)
  [ -n "$renamed" ] || fail "$name: no rename of $name.new over it: $(cat "$work/trace")"
  flushed=$(head -n "$renamed" "$work/trace" | grep -n "f\(data\)\?sync([0-9]*<$data/$name\.new>)" | tail -1 | cut -d: -f1)
  [ -n "$flushed" ] || fail "$name: $name.new was not flushed before its rename: $(cat "$work/trace")"
  folder=$(tail -n "+$renamed" "$work/trace" | grep -n "fsync([0-9]*<$data>)" | head -1 | cut -d: -f1)
  [ -n "$folder" ] || fail "$name: the data folder was not flushed after the rename: $(cat "$work/trace")"
  ok "$name: flushed (line $flushed), renamed (line $renamed), the folder flushed (line $((renamed + folder - 1)))"
}
saved book.json
saved lock.sealed

#!/usr/bin/env bash
# The service's tunnel link over the WireGuard driver model, whose tunnel runs for real in a
# network namespace, against a real WireGuard peer (wireguard-go): the link comes up, a ping
# crosses it, its status shows a fresh handshake and bytes both ways, and taking it down
# removes the interface. Exits 77 (skipped) where the machine refuses namespaces or lacks tools.
set -euo pipefail
program=$1

skip() { echo "skipped: $*"; exit 77; }

source "$(dirname "$0")/wg_peer.sh"
peer_tools
command -v ping >/dev/null || skip "ping is not installed"
peer_up 1024

export CORVANE_PC="$work/pc"
mkdir -p "$CORVANE_PC"
mkfifo "$work/in"
before=$(date +%s)
"$program" "$work/profile.json" "$cli" <"$work/in" >"$work/out" 2>"$work/err" &
pids+=($!)
exec 3>"$work/in"

waitFor 20 "the link" grep -q '^up tun=Corvane' "$work/out"
ip -n "$cli" link show Corvane >/dev/null || { echo "FAIL: no tunnel interface"; exit 1; }
ip netns exec "$cli" ping -c 3 -i 0.3 -W 3 10.8.0.1 >"$work/ping" 2>&1 || {
  echo "FAIL: no ping through the link"; cat "$work/ping" "$work/err"; exit 1; }
echo "ok: a ping crossed the link"

echo go >&3
waitFor 10 "the status" grep -q '^down' "$work/out"
status=$(grep '^status' "$work/out")
handshake=$(echo "$status" | sed -n 's/.*handshake=\([0-9]*\).*/\1/p')
rx=$(echo "$status" | sed -n 's/.*rx=\([0-9]*\).*/\1/p')
tx=$(echo "$status" | sed -n 's/.*tx=\([0-9]*\).*/\1/p')
[ "$handshake" -ge "$before" ] || { echo "FAIL: no fresh handshake: $status"; exit 1; }
[ "$rx" -gt 0 ] && [ "$tx" -gt 0 ] || { echo "FAIL: no bytes counted: $status"; exit 1; }
echo "ok: the status shows a fresh handshake and bytes both ways"
if ip -n "$cli" link show Corvane >/dev/null 2>&1; then echo "FAIL: the interface stayed"; exit 1; fi
echo "ok: down removed the interface"

#!/usr/bin/env bash
# Our short-lived tunnel against a real WireGuard peer (wireguard-go with wireguard-tools) in two
# network namespaces joined by veth: handshake, a 2 MiB download checked by SHA-256, the same with
# 2% of the peer's UDP packets dropped, a handshake the peer starts, and a rekey.
# Exits 77 (skipped) where the machine refuses network namespaces or lacks the peer.
set -euo pipefail
fetch=$1
pause=${CORVANE_E2E_PAUSE:-65}

skip() { echo "skipped: $*"; exit 77; }

source "$(dirname "$0")/wg_peer.sh"
peer_tools
peer_up $((2 * 1024 * 1024))

ip netns exec "$cli" "$fetch" "$work/profile.json" http://10.8.0.1:8080/blob "$pause" "$pause" 10 >"$work/out" 2>"$work/err" &
client=$!
pids+=($client)

line() { sed -n "${1}p" "$work/out"; }
waitLine() {
  for _ in $(seq $((pause * 10 + 600))); do
    [ -n "$(line "$1")" ] && return 0
    kill -0 "$client" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: fetch $1 did not finish"; cat "$work/err"; exit 1
}
field() { line "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
check() {
  [ "$(field "$1" status)" = 200 ] || { echo "FAIL: fetch $1: $(line "$1")"; exit 1; }
  [ "$(field "$1" sha256)" = "$want" ] || { echo "FAIL: fetch $1 body differs"; exit 1; }
  echo "ok: $2"
}

waitLine 1
check 1 "handshake and a 2 MiB download through the tunnel"
[ "$(field 1 handshake)" -gt 0 ] || { echo "FAIL: no handshake time"; exit 1; }

# 2% of the peer's WireGuard packets are dropped from here on, both ways.
ip netns exec "$srv" nft -f - <<'NFT'
table inet loss {
  chain in { type filter hook input priority 0; udp dport 51820 numgen random mod 100 < 2 drop; }
  chain out { type filter hook output priority 0; udp sport 51820 numgen random mod 100 < 2 drop; }
}
NFT

# The peer forgets its session and starts a handshake of its own towards our tunnel.
# Handshake times count whole seconds and the first download can end within the second of
# the first handshake, so the peer starts only in a later second: else its handshake, though
# answered, would show the same time as the first.
while [ "$(date +%s)" -le "$(field 1 handshake)" ]; do sleep 0.1; done
endpoint=$(ip netns exec "$srv" wg show "$srvdev" endpoints | cut -f2)
ip netns exec "$srv" wg set "$srvdev" peer "$(cat "$work/client.pub")" remove
ip netns exec "$srv" wg set "$srvdev" peer "$(cat "$work/client.pub")" allowed-ips 10.8.0.2/32 endpoint "$endpoint"
ip netns exec "$srv" ping -c 3 -i 0.5 -W 1 10.8.0.2 >/dev/null 2>&1 || true

waitLine 2
check 2 "the same download with 2% of packets dropped, after a handshake the peer started"
[ "$(field 2 handshake)" -gt "$(field 1 handshake)" ] || { echo "FAIL: the peer's handshake was not answered"; exit 1; }

waitLine 3
check 3 "the download after the session's rekey time"
# The peer's rekey completes while or just after that download ends; the next fetch shows it.
waitLine 4
check 4 "a download on the new session"
[ "$(field 4 handshake)" -gt "$(field 2 handshake)" ] || { echo "FAIL: no rekey"; cat "$work/out"; exit 1; }
wait "$client"

#!/usr/bin/env bash
# Our short-lived tunnel against a real WireGuard peer (wireguard-go with wireguard-tools) in two
# network namespaces joined by veth: handshake, a 2 MiB download checked by SHA-256, the same with
# 2% of the peer's UDP packets dropped, a handshake the peer starts, and a rekey.
# Exits 77 (skipped) where the machine refuses network namespaces or lacks the peer.
set -euo pipefail
fetch=$1
pause=${CORVANE_E2E_PAUSE:-65}

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for network namespaces"
for tool in ip wg wireguard-go nft python3 sha256sum; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

id=$$
srv=cv-srv-$id
cli=cv-cli-$id
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$srv" 2>/dev/null || skip "the kernel refuses network namespaces"
ip netns add "$cli"
ip link add "vs$id" type veth peer name "vc$id"
ip link set "vs$id" netns "$srv"
ip link set "vc$id" netns "$cli"
ip -n "$srv" addr add 10.99.0.1/24 dev "vs$id"
ip -n "$cli" addr add 10.99.0.2/24 dev "vc$id"
for ns in "$srv" "$cli"; do ip -n "$ns" link set lo up; done
ip -n "$srv" link set "vs$id" up
ip -n "$cli" link set "vc$id" up

umask 077
wg genkey >"$work/server.key"
wg pubkey <"$work/server.key" >"$work/server.pub"
wg genkey >"$work/client.key"
wg pubkey <"$work/client.key" >"$work/client.pub"

WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 ip netns exec "$srv" wireguard-go -f wg0 >"$work/wg.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do ip -n "$srv" link show wg0 >/dev/null 2>&1 && break; sleep 0.1; done
ip netns exec "$srv" wg set wg0 private-key "$work/server.key" listen-port 51820 \
  peer "$(cat "$work/client.pub")" allowed-ips 10.8.0.2/32
ip -n "$srv" addr add 10.8.0.1/24 dev wg0
ip -n "$srv" link set wg0 up

mkdir "$work/www"
head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/www/blob"
want=$(sha256sum "$work/www/blob" | cut -d' ' -f1)
ip netns exec "$srv" python3 -m http.server 8080 --bind 10.8.0.1 --directory "$work/www" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do ip netns exec "$srv" python3 -c 'import socket; socket.create_connection(("10.8.0.1", 8080), 1)' 2>/dev/null && break; sleep 0.1; done

cat >"$work/profile.json" <<JSON
{"privateKey":"$(cat "$work/client.key")","serverPublicKey":"$(cat "$work/server.pub")",
 "addresses":["10.8.0.2/24"],"dns":["10.8.0.1"],"endpoint":"10.99.0.1:51820","keepalive":0}
JSON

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
endpoint=$(ip netns exec "$srv" wg show wg0 endpoints | cut -f2)
ip netns exec "$srv" wg set wg0 peer "$(cat "$work/client.pub")" remove
ip netns exec "$srv" wg set wg0 peer "$(cat "$work/client.pub")" allowed-ips 10.8.0.2/32 endpoint "$endpoint"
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

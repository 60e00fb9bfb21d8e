#!/usr/bin/env bash
# Our short-lived tunnel's web fallback against a real WireGuard peer (wireguard-go) in network
# namespaces, with our relay server in front of it. With the tunnel's UDP to the peer dropped by
# nftables, the tunnel moves to the relay, completes a handshake there and fetches through it;
# forged datagrams "from" the peer to the tunnel's UDP port do not move it; once UDP gets through
# again, a handshake probe by UDP brings it back.
# Exits 77 (skipped) where the machine refuses network namespaces or lacks the peer.
set -euo pipefail
fetch=$1
relay=$2

skip() { echo "skipped: $*"; exit 77; }

source "$(dirname "$0")/wg_peer.sh"
peer_tools
peer_up $((256 * 1024))

sed 's/"keepalive":0}/"keepalive":0,"webPort":443}/' "$work/profile.json" >"$work/web.json"
ip netns exec "$srv" "$relay" 10.99.0.1:443 10.99.0.1:51820 >"$work/relay.log" 2>&1 &
pids+=($!)
waitFor 30 "the relay" grep -q relaying "$work/relay.log"

# The tunnel's UDP towards the peer is lost from the start.
ip netns exec "$cli" nft -f - <<'NFT'
table inet block {
  chain out { type filter hook output priority 0; udp dport 51820 drop; }
}
NFT

# Fetch 1 at once, fetch 2 four seconds after it, fetch 3 once UDP gets through again.
ip netns exec "$cli" "$fetch" --probe 5 "$work/web.json" http://10.8.0.1:8080/blob 4 @"$work/udp-back" \
  >"$work/out" 2>"$work/err" &
client=$!
pids+=($client)

line() { sed -n "${1}p" "$work/out"; }
waitLine() {
  for _ in $(seq 900); do
    [ -n "$(line "$1")" ] && return 0
    kill -0 "$client" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: fetch $1 did not finish"; cat "$work/out" "$work/err"; exit 1
}
field() { line "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
check() {
  [ "$(field "$1" status)" = 200 ] || { echo "FAIL: fetch $1: $(line "$1")"; exit 1; }
  [ "$(field "$1" sha256)" = "$want" ] || { echo "FAIL: fetch $1 body differs"; exit 1; }
  [ "$(field "$1" way)" = "$2" ] || { echo "FAIL: fetch $1 went by $(field "$1" way), not $2"; exit 1; }
  echo "ok: $3"
}

waitLine 1
check 1 web "with UDP dropped, a handshake and a download through the relay"

# Datagrams of each WireGuard message kind, forged to come from the peer's own address and port.
port=$(ip netns exec "$cli" ss -Huan | awk '{print $4}' | sed -n 's/^0\.0\.0\.0:\([0-9]*\)$/\1/p' | head -1)
[ -n "$port" ] || { echo "FAIL: the tunnel's UDP port was not found"; exit 1; }
ip netns exec "$srv" python3 - "$port" <<'PY'
import os, socket, struct, sys
port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
for _ in range(3):
    for payload in (b"\x01" + os.urandom(147), b"\x02" + os.urandom(91), b"\x04" + os.urandom(63)):
        s.sendto(struct.pack("!HHHH", 51820, port, 8 + len(payload), 0) + payload, ("10.99.0.2", 0))
PY

waitLine 2
check 2 web "forged datagrams to the tunnel's port did not move it off the relay"

# UDP gets through again. The peer forgets its session, so our next data goes unanswered and
# the tunnel starts a handshake, which also goes out by UDP as a probe. The relay's copy of that
# handshake is held back, so that the answer can only come by UDP: the peer answers whichever
# copy it reads first, and a slow machine must not decide this test.
ip netns exec "$cli" nft -f - <<'NFT'
table inet hold {
  chain out { type filter hook output priority 0; tcp dport 443 drop; }
}
NFT
ip netns exec "$cli" nft delete table inet block
ip netns exec "$srv" wg set "$srvdev" peer "$(cat "$work/client.pub")" remove
ip netns exec "$srv" wg set "$srvdev" peer "$(cat "$work/client.pub")" allowed-ips 10.8.0.2/32
touch "$work/udp-back"

waitLine 3
check 3 udp "once UDP gets through again, the tunnel comes back to it"
[ "$(field 3 handshake)" -gt "$(field 2 handshake)" ] || { echo "FAIL: no new handshake"; exit 1; }
wait "$client"

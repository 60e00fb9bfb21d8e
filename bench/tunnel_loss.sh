#!/usr/bin/env bash
# Uploads and downloads through our tunnel over a lossy and a reordering link: a 16 MiB body
# (TUNNEL_LOSS_MIB sets another size) sent up to, and taken down from, a server behind a wireguard-go
# peer, each checked by SHA-256. The link between our tunnel and the peer is a relay in the client's
# namespace that drops TUNNEL_LOSS_PERCENT (default 10) of the datagrams each way, or holds back
# TUNNEL_REORDER_PERCENT (default 10) of them by TUNNEL_REORDER_MS (default 2) so that later ones
# overtake them, or passes everything (clean). The peer's own TCP (the kernel's) sends the downloads,
# so each of our uploads is set beside the download over the same link, in the same run, as a ratio;
# and the reordered upload beside the clean one. Each time is the transfer's own, from the
# connection's opening to its last byte: the tunnel's handshake, which loss can hold up by its
# 5-second retry in either direction, is left out.
# TUNNEL_LOSS_ROUNDS rounds (default 5), each condition and direction once per round, in turns; the
# medians are printed. TUNNEL_LOSS_ONLY names the conditions to run ("loss reorder", say). Further
# transfer programs given after the first (an older build, say) run in the same rounds, in turn with
# it. Skips where the machine refuses network namespaces or lacks the peer.
set -euo pipefail
programs=("$@")
skip() { echo "tunnel loss skipped: $*"; exit 0; }
source "$(dirname "$0")/../tests/e2e/wg_peer.sh"
peer_tools
mib=${TUNNEL_LOSS_MIB:-16}
rounds=${TUNNEL_LOSS_ROUNDS:-5}
loss=${TUNNEL_LOSS_PERCENT:-10}
reorder=${TUNNEL_REORDER_PERCENT:-10}
reorder_ms=${TUNNEL_REORDER_MS:-2}
peer_up $((mib * 1024 * 1024))
sed -i 's/"keepalive":0/"keepalive":0,"mtu":1420/; s/10.99.0.1:51820/10.99.0.2:51821/' "$work/profile.json"

# The far end of the transfers: "down" takes the blob, "up <size>" is answered with the digest.
cat >"$work/server.py" <<'PY'
import hashlib, socket, sys, threading
blob = open(sys.argv[1], "rb").read()
def serve(c):
    with c:
        f = c.makefile("rb")
        head = f.readline().split()
        if not head:
            return
        if head == [b"down"]:
            c.sendall(blob)
            return
        left, h = int(head[1]), hashlib.sha256()
        while left > 0:
            chunk = f.read1(min(left, 1 << 16))
            if not chunk:
                return
            h.update(chunk)
            left -= len(chunk)
        c.sendall(h.hexdigest().encode() + b"\n")
        c.recv(1)
s = socket.create_server(("10.8.0.1", 9000))
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
ip netns exec "$srv" python3 "$work/server.py" "$work/www/blob" >"$work/server.log" 2>&1 &
pids+=($!)
waitFor 30 "the transfer server" ip netns exec "$srv" python3 -c 'import socket; socket.create_connection(("10.8.0.1", 9000), 1)'

# The link: every datagram between our tunnel and the peer passes here, both ways alike.
cat >"$work/relay.py" <<'PY'
import asyncio, random, socket, sys
loss, reorder, delay = float(sys.argv[1]) / 100, float(sys.argv[2]) / 100, float(sys.argv[3]) / 1000
peer = ("10.99.0.1", 51820)
class Link(asyncio.DatagramProtocol):
    def __init__(self):
        self.client = None
    def connection_made(self, t):
        self.t = t
        s = t.get_extra_info("socket")
        s.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)  # SO_RCVBUFFORCE
        s.setsockopt(socket.SOL_SOCKET, 32, 8 << 20)  # SO_SNDBUFFORCE
    def datagram_received(self, data, addr):
        if addr == peer:
            to = self.client
        else:
            self.client, to = addr, peer
        if to is None or random.random() < loss:
            return
        if random.random() < reorder:
            asyncio.get_running_loop().call_later(delay, self.t.sendto, data, to)
        else:
            self.t.sendto(data, to)
async def main():
    await asyncio.get_running_loop().create_datagram_endpoint(Link, local_addr=("10.99.0.2", 51821))
    await asyncio.Event().wait()
asyncio.run(main())
PY
relay=
relay_listens() { ip netns exec "$cli" ss -Hunl | grep -q '10.99.0.2:51821'; }
link() {
  [ -n "$relay" ] && { kill "$relay"; wait "$relay" 2>/dev/null || true; }
  ip netns exec "$cli" python3 "$work/relay.py" "$@" &
  relay=$!
  pids+=($relay)
  waitFor 10 "the relay" relay_listens
}

declare -A times
# transfer PROGRAM_INDEX CONDITION DIRECTION
transfer() {
  local p=$1 cond=$2 dir=$3 got
  if [ "$dir" = up ]; then
    got=$(ip netns exec "$cli" "${programs[$p]}" "$work/profile.json" 10.8.0.1 9000 up "$work/www/blob")
  else
    got=$(ip netns exec "$cli" "${programs[$p]}" "$work/profile.json" 10.8.0.1 9000 down)
  fi
  [ "$(sed -n 1p <<<"$got")" = "sha256=$want" ] || { echo "program $p, $cond $dir: the body differs: $got"; exit 1; }
  # The transfer's own time, from the connection's opening: the tunnel's handshake is not in it.
  times[$p,$cond,$dir]+="$(sed -n 's/^transfer_s=//p' <<<"$got") "
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

conditions=(${TUNNEL_LOSS_ONLY:-clean loss reorder})
declare -A setting=([clean]="0 0 0" [loss]="$loss 0 0" [reorder]="0 $reorder $reorder_ms")
for ((r = 0; r < rounds; r++)); do
  for cond in "${conditions[@]}"; do
    # shellcheck disable=SC2086
    link ${setting[$cond]}
    for ((i = 0; i < ${#programs[@]}; i++)); do
      p=$(((i + r) % ${#programs[@]}))
      if ((r % 2 == 0)); then transfer "$p" "$cond" up; transfer "$p" "$cond" down
      else transfer "$p" "$cond" down; transfer "$p" "$cond" up; fi
    done
  done
done

m() { # shellcheck disable=SC2086
  median ${times[$1,$2,$3]}; }
printf 'tunnel loss %d MiB, median of %d interleaved rounds; %s%% lost each way, or %s%% held back %s ms\n' \
  "$mib" "$rounds" "$loss" "$reorder" "$reorder_ms"
for ((p = 0; p < ${#programs[@]}; p++)); do
  [ ${#programs[@]} -gt 1 ] && echo "  program $p: ${programs[$p]}"
  for cond in "${conditions[@]}"; do
    printf '  %-8s up %7.2f s  down (the peer'"'"'s kernel TCP) %6.2f s  up/down %.2f\n' "$cond" \
      "$(m "$p" "$cond" up)" "$(m "$p" "$cond" down)" "$(echo "$(m "$p" "$cond" up) / $(m "$p" "$cond" down)" | bc -l)"
  done
  if [ -n "${times[$p,reorder,up]:-}" ] && [ -n "${times[$p,clean,up]:-}" ]; then
    printf '  reordered up / clean up %.2f, reordered down / clean down %.2f\n' \
      "$(echo "$(m "$p" reorder up) / $(m "$p" clean up)" | bc -l)" "$(echo "$(m "$p" reorder down) / $(m "$p" clean down)" | bc -l)"
  fi
  for cond in "${conditions[@]}"; do
    echo "    rounds, $cond up: ${times[$p,$cond,up]}; down: ${times[$p,$cond,down]}"
  done
done

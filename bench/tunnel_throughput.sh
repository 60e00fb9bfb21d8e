#!/usr/bin/env bash
# A user's download through the tunnel: one HTTP GET of a 64 MiB body (TUNNEL_MIB sets another
# size) from a web server behind a wireguard-go peer, through our tunnel (our own WireGuard and
# TCP/IP) into the program that asked for it, which checks every byte by SHA-256; beside it the
# same download by curl, piped into sha256sum, through wireguard-go and the kernel's TCP/IP.
# Both use the peer's MTU, 1420, and each wireguard-go gets the 7 MiB socket buffers that
# current wireguard-go asks for itself (the packaged release leaves the system's default, which
# drops about a tenth of such a download and slows the kernel's side, not ours).
# The machine is shared, so it runs TUNNEL_ROUNDS rounds (default 7), each with both downloads
# in alternating order, and prints the median time of each and the ratio of the medians.
# Skips where the machine refuses network namespaces or lacks the peer.
set -euo pipefail
fetch=$1
skip() { echo "tunnel throughput skipped: $*"; exit 0; }
source "$(dirname "$0")/../tests/e2e/wg_peer.sh"
peer_tools
command -v curl >/dev/null || skip "curl is not installed"
mib=${TUNNEL_MIB:-64}
rounds=${TUNNEL_ROUNDS:-7}
peer_up $((mib * 1024 * 1024))
sed -i 's/"keepalive":0/"keepalive":0,"mtu":1420/' "$work/profile.json"

# Sets SO_RCVBUFFORCE and SO_SNDBUFFORCE on every UDP socket of process $1 (the way current
# wireguard-go sets its own), through a duplicate of each taken with pidfd_getfd.
udp_buffers() {
  python3 - "$1" $((7 << 20)) <<'PY'
import ctypes, os, re, socket, sys
pid, size = int(sys.argv[1]), int(sys.argv[2])
libc = ctypes.CDLL(None, use_errno=True)
inodes = set()
for table in ("udp", "udp6"):
    with open(f"/proc/{pid}/net/{table}") as f:
        inodes.update(line.split()[9] for line in list(f)[1:])
pidfd, done = os.pidfd_open(pid), 0
for fd in os.listdir(f"/proc/{pid}/fd"):
    m = re.fullmatch(r"socket:\[(\d+)\]", os.readlink(f"/proc/{pid}/fd/{fd}"))
    if not m or m.group(1) not in inodes:
        continue
    dup = libc.syscall(438, pidfd, int(fd), 0)  # pidfd_getfd
    if dup < 0:
        sys.exit(f"pidfd_getfd: {os.strerror(ctypes.get_errno())}")
    s = socket.socket(fileno=dup)
    s.setsockopt(socket.SOL_SOCKET, 33, size)  # SO_RCVBUFFORCE
    s.setsockopt(socket.SOL_SOCKET, 32, size)  # SO_SNDBUFFORCE
    s.close()
    done += 1
sys.exit(0 if done else "no UDP socket found")
PY
}
udp_buffers "${pids[0]}"

now() { echo "$EPOCHREALTIME"; }
ours_times=()
theirs_times=()

ours() {
  local start got
  start=$(now)
  got=$(ip netns exec "$cli" "$fetch" "$work/profile.json" http://10.8.0.1:8080/blob)
  ours_times+=("$(printf %.3f "$(echo "$(now) - $start" | bc -l)")")
  case "$got" in *"sha256=$want"*) ;; *) echo "our tunnel fetched the wrong body: $got"; exit 1 ;; esac
}

# The same client key, held by wireguard-go in the client's namespace for one download; the
# download starts its handshake, as ours does.
theirs() {
  local start got wg
  WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 ip netns exec "$cli" wireguard-go -f "$clidev" >"$work/wg-client.log" 2>&1 &
  wg=$!
  pids+=($wg)
  waitFor 30 "wireguard-go's client device" ip -n "$cli" link show "$clidev"
  ip netns exec "$cli" wg set "$clidev" private-key "$work/client.key" \
    peer "$(cat "$work/server.pub")" endpoint 10.99.0.1:51820 allowed-ips 10.8.0.0/24
  ip -n "$cli" addr add 10.8.0.2/24 dev "$clidev"
  ip -n "$cli" link set "$clidev" up
  udp_buffers "$wg"
  start=$(now)
  got=$(ip netns exec "$cli" curl -s --max-time 120 http://10.8.0.1:8080/blob | sha256sum | cut -d' ' -f1)
  theirs_times+=("$(printf %.3f "$(echo "$(now) - $start" | bc -l)")")
  [ "$got" = "$want" ] || { echo "wireguard-go fetched the wrong body"; exit 1; }
  kill "$wg"
  wait "$wg" 2>/dev/null || true
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then ours; theirs; else theirs; ours; fi
done
ours_s=$(median "${ours_times[@]}")
theirs_s=$(median "${theirs_times[@]}")
printf 'tunnel %d MiB, median of %d interleaved rounds: ours %.2f s, wireguard-go both ends %.2f s, ours/theirs time ratio %.2f\n' \
  "$mib" "$rounds" "$ours_s" "$theirs_s" "$(echo "$ours_s / $theirs_s" | bc -l)"
echo "  rounds, ours: ${ours_times[*]}"
echo "  rounds, theirs: ${theirs_times[*]}"

#!/usr/bin/env bash
# Throughput of a 64 MiB download (TUNNEL_MIB sets another size) through our short-lived tunnel,
# beside the same download through wireguard-go on both ends, in one run against the same peer;
# prints both times and their ratio.
# Skips where the machine refuses network namespaces or lacks the peer.
set -euo pipefail
fetch=$1
skip() { echo "tunnel throughput skipped: $*"; exit 0; }
source "$(dirname "$0")/../tests/e2e/wg_peer.sh"
peer_tools
command -v curl >/dev/null || skip "curl is not installed"
mib=${TUNNEL_MIB:-64}
peer_up $((mib * 1024 * 1024))

now() { date +%s.%N; }

start=$(now)
ours=$(ip netns exec "$cli" "$fetch" "$work/profile.json" http://10.8.0.1:8080/blob)
ours_s=$(echo "$(now) - $start" | bc -l)
case "$ours" in *"sha256=$want"*) ;; *) echo "our tunnel fetched the wrong body: $ours"; exit 1 ;; esac

# The same client key, now held by wireguard-go in the client's namespace.
WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 ip netns exec "$cli" wireguard-go -f "$clidev" >"$work/wg-client.log" 2>&1 &
pids+=($!)
waitFor 30 "wireguard-go's client device" ip -n "$cli" link show "$clidev"
ip netns exec "$cli" wg set "$clidev" private-key "$work/client.key" \
  peer "$(cat "$work/server.pub")" endpoint 10.99.0.1:51820 allowed-ips 10.8.0.0/24
ip -n "$cli" addr add 10.8.0.2/24 dev "$clidev"
ip -n "$cli" link set "$clidev" up
start=$(now)
theirs=$(ip netns exec "$cli" curl -s --max-time 120 http://10.8.0.1:8080/blob | sha256sum | cut -d' ' -f1)
theirs_s=$(echo "$(now) - $start" | bc -l)
[ "$theirs" = "$want" ] || { echo "wireguard-go fetched the wrong body"; exit 1; }

printf 'tunnel %d MiB: ours %.2f s, wireguard-go both ends %.2f s, ours/theirs time ratio %.2f\n' \
  "$mib" "$ours_s" "$theirs_s" "$(echo "$ours_s / $theirs_s" | bc -l)"

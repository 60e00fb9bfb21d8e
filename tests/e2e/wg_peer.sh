# Shared by the tunnel's interop test and its throughput benchmark: two network namespaces
# joined by veth, a real WireGuard peer (wireguard-go with wireguard-tools) in the first, with
# a web server behind it serving $work/www, and a profile for our tunnel in $work/profile.json.
# Sourcing scripts define skip() and call peer_up after the checks; cleanup runs on exit.

peer_tools() {
  [ "$(id -u)" -eq 0 ] || skip "needs root for network namespaces"
  for tool in ip wg wireguard-go nft python3 sha256sum; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
}

# waitFor SECONDS WHAT COMMAND...: runs the command until it succeeds.
waitFor() {
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "FAIL: $what did not come up within $seconds s"
  cat "$work"/*.log 2>/dev/null || true
  exit 1
}

# peer_up BLOB_BYTES
peer_up() {
  blob_bytes=$1
  id=$$
  srv=cv-srv-$id
  cli=cv-cli-$id
  # Device names are unique too: wireguard-go keeps its control socket in one folder for all namespaces.
  srvdev=cvs$id
  clidev=cvc$id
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

  WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 ip netns exec "$srv" wireguard-go -f "$srvdev" >"$work/wg.log" 2>&1 &
  pids+=($!)
  waitFor 30 "wireguard-go's device" ip -n "$srv" link show "$srvdev"
  ip netns exec "$srv" wg set "$srvdev" private-key "$work/server.key" listen-port 51820 \
    peer "$(cat "$work/client.pub")" allowed-ips 10.8.0.2/32
  ip -n "$srv" addr add 10.8.0.1/24 dev "$srvdev"
  ip -n "$srv" link set "$srvdev" up

  mkdir "$work/www"
  head -c "$blob_bytes" /dev/urandom >"$work/www/blob"
  want=$(sha256sum "$work/www/blob" | cut -d' ' -f1)
  ip netns exec "$srv" python3 -m http.server 8080 --bind 10.8.0.1 --directory "$work/www" >/dev/null 2>&1 &
  pids+=($!)
  waitFor 30 "the web server" ip netns exec "$srv" python3 -c 'import socket; socket.create_connection(("10.8.0.1", 8080), 1)'

  cat >"$work/profile.json" <<JSON
{"privateKey":"$(cat "$work/client.key")","serverPublicKey":"$(cat "$work/server.pub")",
 "addresses":["10.8.0.2/24"],"dns":["10.8.0.1"],"endpoint":"10.99.0.1:51820","keepalive":0}
JSON
}

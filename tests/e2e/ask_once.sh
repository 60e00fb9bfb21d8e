#!/usr/bin/env bash
# AskOnce against a real WireGuard peer (see wg_peer.sh): each request brings up its own
# short-lived tunnel, is answered by the admin service behind the peer, and the tunnel is gone
# when the answer is printed. Exits 77 (skipped) where the machine refuses network namespaces.
set -euo pipefail
ask=$1

skip() { echo "skipped: $*"; exit 77; }

source "$(dirname "$0")/wg_peer.sh"
peer_tools
peer_up 16
echo "peer up after $SECONDS s"

# The admin service: answers a POST to /request with what it was sent, and 404 elsewhere.
cat >"$work/service.py" <<'PY'
import http.server, json
class Service(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        sent = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        if self.path != "/request":
            self.send_error(404)
            return
        out = json.dumps({"path": self.path, "sent": json.loads(sent), "type": self.headers["Content-Type"]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    def log_message(self, *args):
        pass
http.server.HTTPServer(("10.8.0.1", 8443), Service).serve_forever()
PY
ip netns exec "$srv" python3 "$work/service.py" >"$work/service.log" 2>&1 &
pids+=($!)
waitFor 30 "the admin service" ip netns exec "$srv" python3 -c 'import socket; socket.create_connection(("10.8.0.1", 8443), 1)'

# answer NAME EXPECTED_PYTHON_TEST METHOD PATH [BODY]: one AskOnce, its answer checked.
answer() {
  local started=$SECONDS
  local name=$1 test=$2
  shift 2
  local got
  got=$(timeout 60 ip netns exec "$cli" "$ask" "$work/profile.json" "$@") || { echo "FAIL: $name: ask_once failed"; exit 1; }
  python3 -c "import json, sys; a = json.loads(sys.argv[1]); sys.exit(0 if ($test) else 1)" "$got" ||
    { echo "FAIL: $name: $got"; exit 1; }
  echo "ok: $name ($((SECONDS - started)) s)"
}

answer "a request answered through a short-lived tunnel" \
  'a["ok"] and a["code"] == 200 and json.loads(a["body"]) == {"path": "/request", "sent": {"id": 7}, "type": "application/json"}' \
  POST /request '{"id":7}'
answer "a refusal comes back with its status, through a new tunnel" \
  'not a["ok"] and a["code"] == 404' POST /nothing '{}'
# The answers came through the peer: it holds a handshake with our tunnels.
[ -n "$(ip netns exec "$srv" wg show "$srvdev" latest-handshakes | cut -f2 | grep -v '^0$')" ] ||
  { echo "FAIL: the peer saw no handshake"; exit 1; }
echo "ok: the peer saw the tunnels' handshakes"

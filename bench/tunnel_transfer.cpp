// One bulk transfer through a short-lived tunnel, for the lossy-link benchmark: brings up the tunnel
// from a profile, opens a TCP connection through it and either sends a file (up) or takes one (down),
// then prints the SHA-256 of the body as the far end saw it (up) or as it arrived (down), and the
// seconds the transfer took from the connection's opening to its last byte: the tunnel's handshake,
// which a lossy link can hold up by its own 5-second retry either way, is not the transfer's.
//
//   tunnel_transfer PROFILE.json ADDRESS PORT up FILE    sends "up <size>\n" and the file; the far
//                                                       end answers the digest of what it took
//   tunnel_transfer PROFILE.json ADDRESS PORT down       sends "down\n" and hashes what comes back
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/sha256_stream.h"
#include "engine/tunnel/tunnel.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "tunnel_transfer: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (std::string_view(argv[4]) == "up" && argc != 6)) {
    std::fprintf(stderr, "usage: tunnel_transfer PROFILE.json ADDRESS PORT up FILE | down\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto config = engine::tunnel::ParseConfig(text.str());
  if (!config) return fail(config.error().What());
  base::SystemClock clock;
  engine::tunnel::TunnelOptions options{&clock, nullptr, [](std::string_view) {}};
  auto tunnel = engine::tunnel::Tunnel::Up(*config, options);
  if (!tunnel) return fail(tunnel.error().What());
  auto stream = (*tunnel)->Dial(argv[2], uint16_t(std::atoi(argv[3])), clock.Now() + base::seconds(30));
  if (!stream) return fail(stream.error().What());
  (*stream)->SetDeadline(clock.Now() + base::seconds(1200));
  base::Time opened = clock.Now();
  std::string digest;
  if (std::string_view(argv[4]) == "up") {
    std::ifstream file(argv[5], std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string head = "up " + std::to_string(body.size()) + "\n";
    if (auto w = (*stream)->Write(head); !w) return fail(w.error().What());
    if (auto w = (*stream)->Write(body); !w) return fail(w.error().What());
    // The far end answers the hex digest and a newline.
    char buf[128];
    while (digest.empty() || digest.back() != '\n') {
      auto n = (*stream)->Read(buf);
      if (!n) return fail(n.error().What());
      if (*n == 0) break;
      digest.append(buf, *n);
    }
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
  } else {
    if (auto w = (*stream)->Write("down\n"); !w) return fail(w.error().What());
    base::Sha256Stream hash;
    std::vector<char> buf(1 << 16);
    while (true) {
      auto n = (*stream)->Read(buf);
      if (!n) return fail(n.error().What());
      if (*n == 0) break;
      hash.Update(std::string_view(buf.data(), *n));
    }
    digest = base::HexEncode(base::AsView(hash.Final()));
  }
  double took = std::chrono::duration<double>(clock.Now() - opened).count();
  (*stream)->Close();
  std::printf("sha256=%s\ntransfer_s=%.3f\n", digest.c_str(), took);
  (*tunnel)->Close();
  return 0;
}

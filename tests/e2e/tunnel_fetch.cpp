// Brings up a short-lived tunnel from a profile file, fetches one address through it and
// prints the SHA-256 of the body, the tunnel's counters and the way its packets take. Used
// by the interop tests.
//
//   tunnel_fetch [--probe SECONDS] PROFILE.json URL [PAUSE...]
// fetches once, then once more after each pause, printing one line per fetch. A pause is a
// number of seconds, or @PATH to wait until the test makes that file, so that a fetch starts
// only once the test has changed the network however slow the machine is. --probe sets the
// first spacing of UDP probes on the web way, so that a test need not wait minutes.
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/encoding.h"
#include "base/sha256_stream.h"
#include "engine/tunnel/tunnel.h"
#include "platform/http/stream_client.h"

namespace {

// Hashes the body as it arrives, as `curl | sha256sum` would, instead of holding all of it.
class HashSink final : public platform::http::Sink {
 public:
  base::Result<void> Write(std::string_view bytes) override {
    hash_.Update(bytes);
    return {};
  }
  std::string Hex() { return base::HexEncode(base::AsView(hash_.Final())); }

 private:
  base::Sha256Stream hash_;
};

// Waits for a pause of the command line: seconds, or until the file after '@' exists.
void waitOut(std::string_view what) {
  if (!what.starts_with('@')) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(std::string(what).c_str())));
    return;
  }
  const std::filesystem::path file(what.substr(1));
  while (!std::filesystem::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int main(int argc, char** argv) {
  engine::tunnel::WebTimings web;
  if (argc > 2 && std::string_view(argv[1]) == "--probe") {
    web.firstProbe = base::seconds(std::atoi(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: tunnel_fetch [--probe SECONDS] PROFILE.json URL [SECONDS|@FILE...]\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto config = engine::tunnel::ParseConfig(text.str());
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().What().c_str());
    return 1;
  }
  base::SystemClock clock;
  engine::tunnel::TunnelOptions options{&clock, nullptr, [](std::string_view line) {
                                          std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
                                        }};
  options.web = web;
  auto tunnel = engine::tunnel::Tunnel::Up(*config, options);
  if (!tunnel) {
    std::fprintf(stderr, "%s\n", tunnel.error().What().c_str());
    return 1;
  }
  const int count = argc - 2;
  platform::http::StreamClient client((*tunnel)->Dialer());
  for (int i = 0; i < count; ++i) {
    if (i > 0) waitOut(argv[2 + i]);
    platform::http::Request request;
    request.url = argv[2];
    request.bodyCap = 64u << 20;
    request.deadline = clock.Now() + base::seconds(60);
    HashSink body;
    auto response = client.Do(request, &body);
    if (!response) {
      std::fprintf(stderr, "fetch %d: %s\n", i + 1, response.error().What().c_str());
      return 1;
    }
    auto stats = (*tunnel)->Stats();
    std::printf("status=%d bytes=%llu sha256=%s rx=%llu tx=%llu handshake=%lld way=%s\n", response->status,
                static_cast<unsigned long long>(response->bodyBytes), body.Hex().c_str(),
                static_cast<unsigned long long>(stats.received), static_cast<unsigned long long>(stats.sent),
                static_cast<long long>(stats.lastHandshake.IsZero() ? 0 : stats.lastHandshake.Unix()),
                (*tunnel)->OnWeb() ? "web" : "udp");
    std::fflush(stdout);
  }
  (*tunnel)->Close();
  return 0;
}

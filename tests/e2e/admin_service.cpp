// The admin service for the fleet's end-to-end test: runs inside the server's network namespace
// behind a real WireGuard peer (wireguard-go), lets each enrolled device's key (and each new
// preshared key it rotates to) into that peer through its control socket, hands out the
// admin's rules signed with a key made at start, and prints every request it hears on one
// line ("POST /report {...}"). It reads from DIR:
//   invite.json   the invite record; the link for it, with the admin's key, is written to invite.link
//   profile.json  the profile handed out at enrolment
//   rules.json    the admin's rules, read again at every request
// writes admin.pub there (the admin's public key in standard base64), and runs until it is
// told to end (SIGTERM or SIGINT).
//
//   admin_service DIR LISTEN-ADDRESS:PORT WG-CONTROL-SOCKET

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/address.h"
#include "engine/mobile/testing_admin.h"

namespace {

namespace testing = engine::mobile::testing;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One "set" on the peer's control socket (the WireGuard user-space configuration protocol):
// the key is let in with its one address. True when the peer answers errno=0.
bool letIn(const std::string& control, const std::string& publicKey, const std::string& address,
           const std::string& presharedKey) {
  auto key = base::Base64Decode(publicKey);
  auto preshared = base::Base64Decode(presharedKey);
  if (!key || key->size() != 32 || !preshared || (!preshared->empty() && preshared->size() != 32)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (control.size() >= sizeof a.sun_path) return false;
  control.copy(a.sun_path, control.size());
  // An all-zero preshared key is none.
  std::string set = "set=1\npublic_key=" + base::HexEncode(*key) +
                    "\npreshared_key=" + base::HexEncode(preshared->empty() ? std::string(32, '\0') : *preshared) +
                    "\nreplace_allowed_ips=true\nallowed_ip=" + address + "\n\n";
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, set.data(), set.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(set.size())) {
    char buf[256];
    for (ssize_t n; answer.find("\n\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer.starts_with("errno=0\n");
}

// The request on one line: method, target and the body with its line breaks taken out.
std::string oneLine(const std::string& request) {
  size_t head = request.find("\r\n\r\n");
  std::string line = request.substr(0, request.find(" HTTP/"));
  if (head != std::string::npos && head + 4 < request.size()) line += " " + request.substr(head + 4);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: admin_service DIR LISTEN-ADDRESS:PORT WG-CONTROL-SOCKET\n");
    return 2;
  }
  std::string dir = argv[1];
  auto at = base::ParseAddrPort(argv[2]);
  if (!at || !at->address.IsV4()) {
    std::fprintf(stderr, "admin_service: %s is not an IPv4 address and port\n", argv[2]);
    return 2;
  }
  std::string control = argv[3];

  // Told before the service starts, so the end is waited for rather than taken.
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);

  std::mutex out;
  testing::Service service(at->address.ToString(), at->port);
  if (service.Port() == 0) {
    std::fprintf(stderr, "admin_service: cannot listen on %s\n", argv[2]);
    return 1;
  }
  testing::AdminStandIn admin(
      service, {.profile = readFile(dir + "/profile.json"),
                .allow =
                    [&](const std::string& key, const std::string& address, const std::string& preshared) {
                      if (!letIn(control, key, address, preshared))
                        std::fprintf(stderr, "admin_service: the peer did not take %s\n", key.c_str());
                    },
                .rules = [&] { return readFile(dir + "/rules.json"); },
                .heard =
                    [&](const std::string& request) {
                      std::lock_guard lock(out);
                      std::printf("%s\n", oneLine(request).c_str());
                      std::fflush(stdout);
                    }});
  auto invite = base::json::Parse(readFile(dir + "/invite.json"));
  if (!invite) {
    std::fprintf(stderr, "admin_service: invite.json: %s\n", invite.error().What().c_str());
    return 2;
  }
  std::ofstream(dir + "/admin.pub") << admin.PublicKey() << "\n";
  // Written whole before it appears, since the test waits for the file.
  std::ofstream(dir + "/invite.link.new") << admin.Invite(*invite) << "\n";
  std::rename((dir + "/invite.link.new").c_str(), (dir + "/invite.link").c_str());

  int got = 0;
  sigwait(&ends, &got);
  return 0;
}

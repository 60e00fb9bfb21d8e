// The least a client of the service's pipe does for one request: connect to the socket, write
// the line, read the reply to its newline and print it. The call benchmark sets corvane-svc
// call beside it, so it links nothing of the product.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <socket> <request>\n", argv[0]);
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof addr.sun_path) return 2;
  std::strcpy(addr.sun_path, argv[1]);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 1;
  std::string line = std::string(argv[2]) + "\n";
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  std::string reply;
  char buf[65536];
  while (reply.empty() || reply.back() != '\n') {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return 1;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::fwrite(reply.data(), 1, reply.size(), stdout) == reply.size() ? 0 : 1;
}

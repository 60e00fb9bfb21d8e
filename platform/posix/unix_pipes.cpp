#include "platform/posix/unix_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/posix/socket.h"
#include "platform/winpath.h"

namespace platform::posix {
namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

base::Result<std::string> pipeName(std::string_view name) {
  if (!winpath::HasPrefixFold(name, kPipePrefix)) return base::Fail("pipe: not a pipe name: " + std::string(name));
  std::string rest(name.substr(kPipePrefix.size()));
  if (rest.empty() || rest.find_first_of("\\/") != std::string::npos || rest[0] == '.') {
    return base::Fail("pipe: not a pipe name: " + std::string(name));
  }
  return winpath::Lower(rest);
}

base::Result<sockaddr_un> unixAddress(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return base::Fail("pipe: the stand-in PC's path is too long for a socket");
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

base::Result<ucred> peerOf(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return base::Fail(ErrnoError(errno));
  return cred;
}

base::Result<std::string> readSecurity(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in && (errno == EACCES || errno == EPERM)) return base::Fail(base::AccessDenied("pipe: access is denied"));
  if (!in) return base::Fail(base::NotFound("pipe: the system cannot find the file specified"));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

base::Result<> writeSecurity(const std::string& file, std::string_view security) {
  std::string tmp = file + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << security;
    if (!out.flush()) return base::Fail("pipe: cannot keep the pipe's security");
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) return base::Fail(ErrnoError(errno));
  return {};
}

using UnixConn = SocketConn<Conn>;

class UnixListener final : public PipeListener {
 public:
  UnixListener(std::unique_ptr<Socket> s, int lockFd, std::string socketPath, std::string securityPath,
               std::string security, const PipeGate& gate, size_t inBuffer, size_t outBuffer)
      : s_(std::move(s)),
        lockFd_(lockFd),
        socketPath_(std::move(socketPath)),
        securityPath_(std::move(securityPath)),
        security_(std::move(security)),
        gate_(gate),
        inBuffer_(inBuffer),
        outBuffer_(outBuffer) {}

  ~UnixListener() override {
    Close();
    ::unlink(socketPath_.c_str());
    ::unlink(securityPath_.c_str());
    ::close(lockFd_);
  }

  base::Result<AcceptedPipe> Accept() override {
    for (;;) {
      if (s_->Closed()) return base::Fail(ClosedError());
      int fd = ::accept4(s_->Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        auto peer = peerOf(fd);
        // A client the pipe's security does not admit never reaches the server.
        if (!peer || !gate_.Admits(security_, peer->uid)) {
          ::close(fd);
          continue;
        }
        setBuffers(fd);
        auto sock = Socket::Adopt(fd);
        if (!sock) return base::Fail(sock.error());
        PipeClient client{gate_.Account(peer->uid), static_cast<uint32_t>(peer->pid)};
        return AcceptedPipe{std::unique_ptr<Conn>(new UnixConn(std::move(*sock))), std::move(client)};
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(ErrnoError(errno));
      if (auto w = s_->WaitRead(); !w) return base::Fail(w.error());
    }
  }

  void Close() override { s_->Close(); }

 private:
  void setBuffers(int fd) const {
    int in = static_cast<int>(inBuffer_), out = static_cast<int>(outBuffer_);
    if (in > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &in, sizeof in);
    if (out > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &out, sizeof out);
  }

  std::unique_ptr<Socket> s_;
  int lockFd_;
  std::string socketPath_;
  std::string securityPath_;
  std::string security_;
  const PipeGate& gate_;
  size_t inBuffer_;
  size_t outBuffer_;
};

// Connects once: the connection, a not-found error when nobody serves the name, or an empty
// pointer when the server is busy (its backlog is full).
base::Result<std::unique_ptr<Socket>> connectOnce(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(ErrnoError(errno));
  auto sock = Socket::Adopt(fd);
  if (!sock) return base::Fail(sock.error());
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return sock;
  if (errno == EAGAIN) return std::unique_ptr<Socket>();
  if (errno == ENOENT || errno == ECONNREFUSED) {
    return base::Fail(base::NotFound("pipe: the system cannot find the file specified"));
  }
  return base::Fail(ErrnoError(errno));
}

}  // namespace

UnixPipes::UnixPipes(StandInPc pc, const PipeGate& gate, uint32_t serverUid)
    : pc_(std::move(pc)), gate_(gate), serverUid_(serverUid) {}

base::Result<std::string> UnixPipes::SocketPath(std::string_view name) const {
  auto n = pipeName(name);
  if (!n) return base::Fail(n.error());
  return pc_.StatePath("pipe/" + *n);
}

base::Result<std::string> UnixPipes::safeFolder() const {
  std::string folder = pc_.StatePath("pipe");
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return base::Fail(base::Wrap("pipe: cannot make the pipe folder", ErrnoError(errno)));
  }
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return base::Fail(base::Wrap("pipe", ErrnoError(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != serverUid_) {
    return base::Fail("pipe: the pipe folder belongs to another account");
  }
  // Only its owner could have loosened it; tighten it again.
  if ((st.st_mode & 022) != 0 && ::chmod(folder.c_str(), 0755) != 0) {
    return base::Fail(base::Wrap("pipe", ErrnoError(errno)));
  }
  return folder;
}

base::Result<std::unique_ptr<PipeListener>> UnixPipes::Listen(const PipeSpec& spec) {
  auto name = pipeName(spec.name);
  if (!name) return base::Fail(name.error());
  if (::geteuid() != serverUid_) return base::Fail("pipe: access is denied");
  auto folder = safeFolder();
  if (!folder) return base::Fail(folder.error());
  std::string socketPath = *folder + "/" + *name;
  std::string lockPath = socketPath + ".lock";
  auto addr = unixAddress(socketPath);
  if (!addr) return base::Fail(addr.error());

  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return base::Fail(base::Wrap("pipe", ErrnoError(errno)));
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd);
    return base::Fail("pipe: all pipe instances are busy");
  }
  auto fail = [&](base::Error e) {
    ::close(lockFd);
    return base::Fail(std::move(e));
  };
  // A socket left by a server that ended without closing is ours to replace.
  ::unlink(socketPath.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(ErrnoError(errno));
  auto sock = Socket::Adopt(fd);
  if (!sock) return fail(sock.error());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return fail(base::Wrap("pipe", ErrnoError(errno)));
  }
  if (::chmod(socketPath.c_str(), gate_.FileMode(spec.security)) != 0 ||
      !writeSecurity(socketPath + ".security", spec.security) || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::unlink(socketPath.c_str());
    return fail(base::Wrap("pipe", ErrnoError(err)));
  }
  return std::unique_ptr<PipeListener>(new UnixListener(std::move(*sock), lockFd, socketPath, socketPath + ".security",
                                                        spec.security, gate_, spec.inBuffer, spec.outBuffer));
}

base::Result<std::unique_ptr<Conn>> UnixPipes::Dial(std::string_view name, base::Duration timeout) {
  auto socketPath = SocketPath(name);
  if (!socketPath) return base::Fail(socketPath.error());
  auto security = readSecurity(*socketPath + ".security");
  if (!security) return base::Fail(security.error());
  if (!gate_.Admits(*security, ::geteuid())) return base::Fail(base::AccessDenied("pipe: access is denied"));
  auto addr = unixAddress(*socketPath);
  if (!addr) return base::Fail(addr.error());
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto sock = connectOnce(*addr);
    if (!sock) return base::Fail(sock.error());
    if (*sock) {
      auto server = peerOf((*sock)->Fd());
      if (!server) return base::Fail(base::Wrap("pipe", server.error()));
      if (server->uid != serverUid_) return base::Fail("pipe: the pipe's server is not the system account");
      return std::unique_ptr<Conn>(new UnixConn(std::move(*sock)));
    }
    if (std::chrono::steady_clock::now() >= until) return base::Fail(TimedOutError());
    ::poll(nullptr, 0, 10);
  }
}

}  // namespace platform::posix

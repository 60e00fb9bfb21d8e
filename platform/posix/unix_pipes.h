#pragma once

// Named pipes as Unix-domain stream sockets in the stand-in PC's folder pipe/ (\\.\pipe\corvane
// is pipe/corvane). The folder belongs to root and nobody else may write it, so only root can
// put a pipe there; a lock beside each pipe (pipe/corvane.lock), held while it is served, makes
// its server the first and only instance. The pipe's security is kept beside it as well
// (pipe/corvane.security): a client checks itself against it before it connects, and the server
// checks every client again from the socket's peer credentials before Accept hands it out, with
// the client's account and process from the same credentials. What
// an SDDL text means for a file mode and for an account comes from a PipeGate.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pipe.h"
#include "platform/stand_in_pc.h"

namespace platform::posix {

class PipeGate {
 public:
  virtual ~PipeGate() = default;
  // The socket file's mode for a pipe of that security.
  virtual uint32_t FileMode(std::string_view security) const = 0;
  // Whether the account behind the user id may read and write a pipe of that security.
  virtual bool Admits(std::string_view security, uint32_t uid) const = 0;
  // The SID text of the account behind the user id, as a served connection names its client;
  // empty when it cannot be told.
  virtual std::string Account(uint32_t uid) const = 0;
};

class UnixPipes final : public platform::Pipes {
 public:
  // serverUid: the user id every pipe server runs as (root, standing for the system account).
  UnixPipes(StandInPc pc, const PipeGate& gate, uint32_t serverUid = 0);

  base::Result<std::unique_ptr<PipeListener>> Listen(const PipeSpec& spec) override;
  base::Result<std::unique_ptr<Conn>> Dial(std::string_view name, base::Duration timeout) override;

  // The host path of the pipe's socket.
  base::Result<std::string> SocketPath(std::string_view name) const;

 private:
  base::Result<std::string> safeFolder() const;

  StandInPc pc_;
  const PipeGate& gate_;
  uint32_t serverUid_;
};

}  // namespace platform::posix

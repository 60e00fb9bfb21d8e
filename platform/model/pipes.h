#pragma once

// Named pipes on the stand-in PC: Unix-domain sockets (posix::UnixPipes) whose security is
// read with the PC's access lists and accounts. A client is admitted when its account, by its
// user id, is given both read and write; the socket file's mode stands for the same list.

#include "platform/model/accounts.h"
#include "platform/posix/unix_pipes.h"

namespace platform::model {

class ModelPipeGate final : public posix::PipeGate {
 public:
  explicit ModelPipeGate(StandInPc pc) : accounts_(std::move(pc)) {}
  uint32_t FileMode(std::string_view security) const override;
  bool Admits(std::string_view security, uint32_t uid) const override;
  std::string Account(uint32_t uid) const override;

 private:
  ModelAccounts accounts_;
};

class ModelPipes final : public platform::Pipes {
 public:
  // serverUid: the user id that stands for the system account (root).
  explicit ModelPipes(StandInPc pc, uint32_t serverUid = 0) : gate_(pc), pipes_(pc, gate_, serverUid) {}

  base::Result<std::unique_ptr<PipeListener>> Listen(const PipeSpec& spec) override { return pipes_.Listen(spec); }
  base::Result<std::unique_ptr<Conn>> Dial(std::string_view name, base::Duration timeout) override {
    return pipes_.Dial(name, timeout);
  }
  const posix::UnixPipes& Unix() const { return pipes_; }

 private:
  ModelPipeGate gate_;
  posix::UnixPipes pipes_;
};

}  // namespace platform::model

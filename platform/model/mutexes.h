#pragma once

// Named mutexes on the stand-in PC: each name is a lock file under mutex/ (mutex/session-1/
// for "Local\" names of sign-in session 1, mutex/global/ for "Global\" names), held with an
// exclusive lock for as long as the object that created it lives. The system drops the lock
// when the process ends, as Windows closes its handles, and a started program never inherits
// it. A name without a prefix is the session's own, as for a program of the desktop.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutexes.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

class ModelMutexes final : public platform::NamedMutexes {
 public:
  // session: the sign-in session this process runs in.
  ModelMutexes(StandInPc pc, uint32_t session) : pc_(std::move(pc)), session_(session) {}
  ~ModelMutexes() override;
  ModelMutexes(const ModelMutexes&) = delete;
  ModelMutexes& operator=(const ModelMutexes&) = delete;

  base::Result<bool> Create(std::string_view name) override;

 private:
  base::Result<std::string> lockPath(std::string_view name) const;

  StandInPc pc_;
  uint32_t session_;
  std::vector<int> held_;
};

}  // namespace platform::model

#include "platform/model/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace platform::model {

StateLock::StateLock(const std::string& hostPath) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path(), ec);
  std::string lock = hostPath + ".lock";
  fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  // Each object opens its own descriptor, so the lock also keeps threads of one process apart.
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd_);
      fd_ = -1;
      return;
    }
  }
}

StateLock::~StateLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace platform::model

#include "platform/model/state_lock.h"

#ifdef _WIN32
#include "base/windows_api.h"

#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>

#include "platform/stand_in_pc.h"

namespace platform::model {

#ifdef _WIN32

StateLock::StateLock(const std::string& hostPath, Mode mode) {
  std::error_code ec;
  std::filesystem::create_directories(HostFsPath(hostPath).parent_path(), ec);
  auto lock = platform::win32::Widen(hostPath + ".lock");
  if (!lock) return;
  HANDLE h =
      CreateFileW(lock->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  // Each object opens its own handle, and a byte-range lock belongs to the handle, so the lock
  // also keeps threads of one process apart.
  OVERLAPPED at{};
  if (!LockFileEx(h, mode == Writing ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at)) {
    CloseHandle(h);
    return;
  }
  handle_ = h;
}

StateLock::~StateLock() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

#else

StateLock::StateLock(const std::string& hostPath, Mode mode) {
  if (mode == Reading) return;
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

#endif

}  // namespace platform::model

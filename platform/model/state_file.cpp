#include "platform/model/state_file.h"

#ifdef _WIN32
#include "base/windows_api.h"

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/stand_in_pc.h"

namespace platform::model {

#ifdef _WIN32

namespace {

using platform::win32::Handle;

// A writer's rename over the file can refuse an open for a moment (a sharing violation, or access
// denied while the replaced file is pending delete), and a reader's open can refuse the rename:
// both sides try again, a bounded number of times.
constexpr int kAttempts = 200;

bool passing(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

}  // namespace

base::Result<std::string> ReadState(const std::string& hostPath) {
  auto wide = platform::win32::Widen(hostPath);
  if (!wide) return base::Fail(base::NotFound("no state file " + hostPath));
  Handle h;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    h = Handle(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) break;
    error = GetLastError();
    if (!passing(error)) break;
    Sleep(1);
  }
  if (!h && error == ERROR_ACCESS_DENIED) {
    return base::Fail(base::AccessDenied("access to the state file " + hostPath + " is denied"));
  }
  if (!h) return base::Fail(base::NotFound("no state file " + hostPath));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h.Get(), buf, sizeof buf, &got, nullptr)) return base::Fail("cannot read " + hostPath);
    if (got == 0) return out;
    out.append(buf, got);
  }
}

FileStamp StampOf(const std::string& hostPath) {
  auto wide = platform::win32::Widen(hostPath);
  if (!wide) return {};
  Handle h(CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h || !GetFileInformationByHandle(h.Get(), &info)) return {};
  auto join = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
  // The last write in 100-nanosecond steps; the stamp only compares, so no epoch is needed.
  uint64_t written = join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  return {true, join(info.nFileIndexHigh, info.nFileIndexLow), join(info.nFileSizeHigh, info.nFileSizeLow),
          static_cast<int64_t>(written) * 100};
}

namespace {

base::Result<> writeThrough(const std::string& hostPath, const std::string& tmp, const std::string& text, Flush flush) {
  std::error_code ec;
  std::filesystem::create_directories(HostFsPath(hostPath).parent_path(), ec);
  if (ec) return base::Fail("cannot make the folder of " + hostPath);
  auto wideTmp = platform::win32::Widen(tmp);
  auto wideFile = platform::win32::Widen(hostPath);
  if (!wideTmp || !wideFile) return base::Fail("cannot write " + tmp);
  {
    Handle h(CreateFileW(wideTmp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return base::Fail("cannot write " + tmp);
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
      ok = WriteFile(h.Get(), text.data() + done, chunk, &n, nullptr) && n > 0;
      done += n;
    }
    if (!ok || (flush == Flush::Synced && !FlushFileBuffers(h.Get()))) {
      h.Reset();
      DeleteFileW(wideTmp->c_str());
      return base::Fail("cannot write " + tmp);
    }
  }
  DWORD how = MOVEFILE_REPLACE_EXISTING | (flush == Flush::Synced ? MOVEFILE_WRITE_THROUGH : 0);
  bool moved = false;
  for (int attempt = 0; attempt < kAttempts && !moved; ++attempt) {
    moved = MoveFileExW(wideTmp->c_str(), wideFile->c_str(), how);
    if (!moved && !passing(GetLastError())) break;
    if (!moved) Sleep(1);
  }
  if (!moved) {
    DeleteFileW(wideTmp->c_str());
    return base::Fail("cannot replace " + hostPath);
  }
  return {};
}

uint64_t processNumber() { return GetCurrentProcessId(); }

}  // namespace

#else

base::Result<std::string> ReadState(const std::string& hostPath) {
  std::ifstream in(HostFsPath(hostPath), std::ios::binary);
  if (!in && (errno == EACCES || errno == EPERM)) {
    return base::Fail(base::AccessDenied("access to the state file " + hostPath + " is denied"));
  }
  if (!in) return base::Fail(base::NotFound("no state file " + hostPath));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

FileStamp StampOf(const std::string& hostPath) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return {};
  return {true, static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

namespace {

base::Result<> writeThrough(const std::string& hostPath, const std::string& tmp, const std::string& text, Flush flush) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path(), ec);
  if (ec) return base::Fail("cannot make the folder of " + hostPath);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail("cannot write " + tmp);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return base::Fail("cannot write " + tmp);
    }
    done += static_cast<size_t>(n);
  }
  if ((flush == Flush::Synced && fsync(fd) != 0) || close(fd) != 0) {
    unlink(tmp.c_str());
    return base::Fail("cannot write " + tmp);
  }
  if (rename(tmp.c_str(), hostPath.c_str()) != 0) {
    unlink(tmp.c_str());
    return base::Fail("cannot replace " + hostPath);
  }
  return {};
}

uint64_t processNumber() { return static_cast<uint64_t>(getpid()); }

}  // namespace

#endif

base::Result<> WriteState(const std::string& hostPath, const std::string& text, Flush flush) {
  return writeThrough(hostPath, hostPath + ".new", text, flush);
}

base::Result<> WriteSharedState(const std::string& hostPath, const std::string& text) {
  static std::atomic<uint64_t> writes{0};
  std::string tmp = hostPath + "." + std::to_string(processNumber()) + "-" + std::to_string(++writes) + ".new";
  return writeThrough(hostPath, tmp, text, Flush::Synced);
}

}  // namespace platform::model

#include "platform/model/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::model {

base::Result<std::string> ReadState(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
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

base::Result<> WriteState(const std::string& hostPath, const std::string& text, Flush flush) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path(), ec);
  if (ec) return base::Fail("cannot make the folder of " + hostPath);
  std::string tmp = hostPath + ".new";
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

}  // namespace platform::model

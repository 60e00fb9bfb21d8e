#include "platform/model/mutexes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform::model {
namespace {

constexpr std::string_view kLocal = "Local\\";
constexpr std::string_view kGlobal = "Global\\";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

ModelMutexes::~ModelMutexes() {
  for (int fd : held_) ::close(fd);
}

base::Result<std::string> ModelMutexes::lockPath(std::string_view name) const {
  std::string folder = "mutex/session-" + std::to_string(session_);
  if (startsWith(name, kGlobal)) {
    folder = "mutex/global";
    name.remove_prefix(kGlobal.size());
  } else if (startsWith(name, kLocal)) {
    name.remove_prefix(kLocal.size());
  }
  if (name.empty() || name.find('\\') != std::string_view::npos || name.find('/') != std::string_view::npos ||
      name == "." || name == "..") {
    return base::Fail("mutex: the name is not valid");
  }
  return pc_.StatePath(folder + "/" + std::string(name));
}

base::Result<bool> ModelMutexes::Create(std::string_view name) {
  auto path = lockPath(name);
  if (!path) return base::Fail(path.error());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ec);
  if (ec) return base::Fail("mutex: " + ec.message());
  int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::Fail(std::string("mutex: ") + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return false;
    return base::Fail(std::string("mutex: ") + std::strerror(err));
  }
  held_.push_back(fd);
  return true;
}

}  // namespace platform::model

#pragma once

// For tests: a fresh stand-in PC in a temporary folder, removed afterwards, with helpers
// that shape its real files (times, links, the immutable flag).

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/time.h"
#include "platform/posix/files.h"

namespace platform::posix {

class TestPc {
 public:
  TestPc() : root_(makeRoot()), pc_(root_), files_(pc_) {}
  ~TestPc() {
    for (const auto& h : immutable_) setImmutable(h, false);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TestPc(const TestPc&) = delete;
  TestPc& operator=(const TestPc&) = delete;

  const StandInPc& Pc() const { return pc_; }
  const platform::Files& Disk() const { return files_; }
  std::string Host(const std::string& win) const { return *pc_.HostPath(win); }

  void Folder(const std::string& win) const { std::filesystem::create_directories(Host(win)); }
  // A file of the given content; its folders are made.
  void Write(const std::string& win, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Host(win)).parent_path());
    std::ofstream(Host(win), std::ios::binary) << content;
  }
  void Write(const std::string& win, size_t size, char fill = 'x') const { Write(win, std::string(size, fill)); }
  // Sets the last change and the last access.
  void Times(const std::string& win, base::Time changed, base::Time accessed) const {
    timespec ts[2] = {{static_cast<time_t>(accessed.Unix()), accessed.Nanos()},
                      {static_cast<time_t>(changed.Unix()), changed.Nanos()}};
    utimensat(AT_FDCWD, Host(win).c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }
  void Times(const std::string& win, base::Time both) const { Times(win, both, both); }
  // A symbolic link at win pointing to the host path of target.
  void Link(const std::string& win, const std::string& targetWin) const {
    std::filesystem::create_directories(std::filesystem::path(Host(win)).parent_path());
    std::filesystem::create_symlink(Host(targetWin), Host(win));
  }
  bool Exists(const std::string& win) const {
    struct stat st;
    return lstat(Host(win).c_str(), &st) == 0;
  }
  // Makes the file impossible to delete, even for root; false where the file system cannot.
  bool Immutable(const std::string& win) {
    if (!setImmutable(Host(win), true)) return false;
    immutable_.push_back(Host(win));
    return true;
  }
  // Now, as the files' creation times see it, moved by the given span: creation times on
  // Linux cannot be set, so tests that need old creation times move the clock instead.
  static base::Time Later(base::Duration d) { return base::SystemClock().Now().Utc() + d; }

 private:
  static std::string makeRoot() {
    std::string tmpl = "/tmp/corvane-pc-XXXXXX";
    const char* made = mkdtemp(tmpl.data());
    return made != nullptr ? std::string(made) : std::string("/tmp/corvane-pc-failed");
  }
  static bool setImmutable(const std::string& host, bool on) {
    int fd = open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
  }

  std::string root_;
  StandInPc pc_;
  PosixFiles files_;
  std::vector<std::string> immutable_;
};

}  // namespace platform::posix

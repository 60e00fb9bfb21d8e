#include "platform/posix/launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace platform::posix {
namespace {

bool isProgram(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string ownExecutable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace

PosixLauncher::PosixLauncher(StandInPc pc) : pc_(std::move(pc)), own_(ownExecutable()) {}

base::Result<std::string> PosixLauncher::OwnFolder() const {
  std::string drives = pc_.Root() + "/drive/";
  if (own_.empty() || own_.compare(0, drives.size(), drives) != 0) {
    return base::Fail("launcher: the program does not run from the PC's drives");
  }
  std::string rest = own_.substr(drives.size());  // c/Program Files/Corvane/corvane
  size_t slash = rest.find('/');
  if (slash != 1) return base::Fail("launcher: the program does not run from the PC's drives");
  std::string win = std::string(1, static_cast<char>(std::toupper(rest[0]))) + ":";
  std::string folder = std::filesystem::path(rest.substr(1)).parent_path().string();
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  return win + (folder.empty() ? "\\" : folder);
}

base::Result<> PosixLauncher::StartOwn(const std::vector<std::string>& args) {
  if (own_.empty()) return base::Fail("launcher: the own program is not known");
  return StartDetachedHost(own_, args);
}

base::Result<> PosixLauncher::StartElevated(std::string_view program, const std::vector<std::string>& args) {
  if (::geteuid() != 0) return base::Fail("launcher: administrator rights cannot be asked for here");
  auto host = pc_.FoldedHostPath(program);
  if (!host) return base::Fail(base::Wrap("launcher", host.error()));
  std::string path = *host;
  if (!isProgram(path) && path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0) {
    path.resize(path.size() - 4);
  }
  if (!isProgram(path)) return base::Fail(base::NotFound("launcher: the system cannot find the file specified"));
  return StartDetachedHost(path, args);
}

base::Result<> StartDetachedHost(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return base::Fail(std::string("launcher: ") + std::strerror(err));
  // Nothing waits for the program, but its end is collected so that it leaves no zombie.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace platform::posix

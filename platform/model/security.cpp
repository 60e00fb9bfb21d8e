#include "platform/model/security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/model/sddl.h"

namespace platform::model {
namespace {

constexpr const char* kAttr = "user.corvane.security";

base::Error osError(std::string_view path, int err) {
  std::string text = std::string("security: ") + std::string(path) + ": " + std::strerror(err);
  return base::Error(text, err == ENOENT || err == ENOTDIR ? base::ErrorKind::NotFound : base::ErrorKind::Other);
}

// Opens the path itself, never what a link leads to.
base::Result<int> openNoFollow(const std::string& host, std::string_view path) {
  int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return base::Fail("security: " + std::string(path) + " is a link");
    return base::Fail(osError(path, errno));
  }
  return fd;
}

std::string listFromMode(mode_t mode, const std::string& owner) {
  std::string out = "D:(A;;FA;;;" + owner + ")";
  std::string others;
  if (mode & 0004) others += "FR";
  if (mode & 0002) others += "FW";
  if (!others.empty()) out += "(A;;" + others + ";;;WD)";
  return out;
}

}  // namespace

ModelSecurity::ModelSecurity(StandInPc pc) : pc_(pc), accounts_(std::move(pc)) {}

base::Result<std::string> ModelSecurity::OwnAccount() const {
  auto account = accounts_.Of(::geteuid());
  if (!account) return base::Fail(account.error());
  return account->sid;
}

base::Result<std::string> ModelSecurity::Owner(std::string_view path) const {
  auto host = pc_.HostPath(path);
  if (!host) return base::Fail(base::Wrap("security", host.error()));
  struct stat st;
  if (::lstat(host->c_str(), &st) != 0) return base::Fail(osError(path, errno));
  if (S_ISLNK(st.st_mode)) return base::Fail("security: " + std::string(path) + " is a link");
  auto account = accounts_.Of(st.st_uid);
  if (!account) return base::Fail(account.error());
  return account->sid;
}

base::Result<std::string> ModelSecurity::Get(std::string_view path) const {
  auto owner = Owner(path);
  if (!owner) return base::Fail(owner.error());
  auto host = pc_.HostPath(path);
  auto fd = openNoFollow(*host, path);
  if (!fd) return base::Fail(fd.error());
  char buf[4096];
  ssize_t n = ::fgetxattr(*fd, kAttr, buf, sizeof buf);
  struct stat st;
  ::fstat(*fd, &st);
  ::close(*fd);
  if (n > 0) return "O:" + *owner + std::string(buf, static_cast<size_t>(n));
  return "O:" + *owner + listFromMode(st.st_mode, *owner);
}

base::Result<> ModelSecurity::Set(std::string_view path, std::string_view sddl) {
  auto d = ParseSddl(sddl);
  if (!d) return base::Fail(d.error());
  auto host = pc_.HostPath(path);
  if (!host) return base::Fail(base::Wrap("security", host.error()));
  int uid = -1;
  if (!d->owner.empty()) {
    auto u = accounts_.UidOf(d->owner);
    if (!u) return base::Fail(u.error());
    uid = static_cast<int>(*u);
  }
  auto fd = openNoFollow(*host, path);
  if (!fd) return base::Fail(fd.error());
  struct stat st;
  int err = ::fstat(*fd, &st) != 0 ? errno : 0;
  if (err == 0 && uid >= 0 && ::fchown(*fd, static_cast<uid_t>(uid), static_cast<gid_t>(-1)) != 0) err = errno;
  if (err == 0 && d->hasDacl) {
    std::string list = DaclText(*d);
    if (::fchmod(*fd, ModeFor(*d, S_ISDIR(st.st_mode))) != 0 ||
        ::fsetxattr(*fd, kAttr, list.data(), list.size(), 0) != 0) {
      err = errno;
    }
  }
  ::close(*fd);
  if (err != 0) return base::Fail(osError(path, err));
  return {};
}

}  // namespace platform::model

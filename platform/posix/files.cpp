#include "platform/posix/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/crypto.h"
#include "base/encoding.h"
#include "platform/posix/errno_kind.h"
#include "platform/winpath.h"

namespace platform::posix {
namespace {

constexpr const char* kAttrName = "user.corvane.attributes";
// Bits that the file's type decides, never taken from the stored value.
constexpr uint32_t kTypeBits = kAttrDirectory | kAttrReparsePoint | kAttrNormal;

// The kind a caller acts on: a link where no link may be is of the wrong type; the rest
// (a path that is not there, access denied) as for any system error.
base::ErrorKind kindOf(int err) { return err == ELOOP ? base::ErrorKind::WrongType : ErrnoKind(err); }

// "what path: reason", the reason as the system words it, in lower case.
base::Error osError(std::string_view what, std::string_view path, int err) {
  std::string msg(what);
  msg.append(" ").append(path).append(": ");
  const char* desc = strerrordesc_np(err);
  std::string phrase = desc != nullptr ? desc : "error " + std::to_string(err);
  if (err == ELOOP) phrase = "it is a link or leads through one";
  if (!phrase.empty() && phrase[0] >= 'A' && phrase[0] <= 'Z' &&
      !(phrase.size() > 1 && phrase[1] >= 'A' && phrase[1] <= 'Z')) {
    phrase[0] = static_cast<char>(phrase[0] - 'A' + 'a');
  }
  msg.append(phrase);
  return base::Error(std::move(msg), kindOf(err));
}

base::Time timeOf(const statx_timestamp& t) { return base::Time::FromUnix(t.tv_sec, static_cast<int32_t>(t.tv_nsec)); }

FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Folder;
  if (S_ISLNK(mode)) return FileType::Link;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileType::Device;
  if (S_ISFIFO(mode)) return FileType::Pipe;
  if (S_ISSOCK(mode)) return FileType::Socket;
  return FileType::Other;
}

FileInfo infoOf(const struct statx& st) {
  FileInfo info;
  info.type = typeOf(st.stx_mode);
  info.size = static_cast<int64_t>(st.stx_size);
  info.changed = timeOf(st.stx_mtime);
  info.accessed = timeOf(st.stx_atime);
  if (st.stx_mask & STATX_BTIME) info.created = timeOf(st.stx_btime);
  if (info.type == FileType::Folder) info.attributes |= kAttrDirectory;
  if (info.type == FileType::Link) info.attributes |= kAttrReparsePoint;
  return info;
}

// The attribute bits kept beside the file, without the bits its type decides; 0 or an errno
// value. No stored value is no bits.
int storedAttributes(const std::string& host, uint32_t& bits) {
  bits = 0;
  char buf[32];
  ssize_t n = lgetxattr(host.c_str(), kAttrName, buf, sizeof buf - 1);
  if (n < 0) return errno == ENODATA ? 0 : errno;
  buf[n] = '\0';
  if (n > 0) bits = static_cast<uint32_t>(std::strtoul(buf, nullptr, 0)) & ~kTypeBits;
  return 0;
}

// A name starting with "." reads as hidden.
uint32_t nameAttributes(std::string_view name) { return !name.empty() && name[0] == '.' ? kAttrHidden : 0; }

void finishAttributes(FileInfo& info, std::string_view name, const std::string& host, Detail detail) {
  info.attributes |= nameAttributes(name);
  if (detail == Detail::Attributes) {
    uint32_t stored = 0;
    (void)storedAttributes(host, stored);  // unreadable extra bits read as none, as for a listing
    info.attributes |= stored;
    info.hasAttributes = true;
  }
  if (info.attributes == 0) info.attributes = kAttrNormal;
}

bool windowsName(std::string_view name) {
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '\\' || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') {
      return false;
    }
  }
  return true;
}

constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;

class FdReader final : public FileReader {
 public:
  FdReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FdReader() override { close(fd_); }
  base::Result<size_t> Read(std::span<char> buf) override {
    for (;;) {
      ssize_t n = read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return base::Fail(osError("cannot read", path_, errno));
    }
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

namespace {

// Runs op on the exact host path, and once more on the case-matched one when the exact one
// does not exist; op answers 0 or an errno value. The answer is the host path op last ran on,
// or what failed as "what path: reason".
template <typename Op>
base::Result<std::string> onHost(const StandInPc& pc, std::string_view winPath, std::string_view what, Op op) {
  auto host = pc.HostPath(winPath);
  if (!host) return base::Fail(base::Wrap(winPath, host.error()));
  int err = op(*host);
  if (err == ENOENT || err == ENOTDIR) {
    auto folded = pc.FoldedHostPath(winPath);
    if (folded && *folded != *host) {
      host = std::move(folded);
      err = op(*host);
    }
  }
  if (err != 0) return base::Fail(osError(what, winPath, err));
  return host;
}

// Success or the failure, without the host path.
base::Result<> outcome(const base::Result<std::string>& host) {
  if (!host) return base::Fail(host.error());
  return {};
}

// The host path with each existing element matched without regard to case.
base::Result<std::string> foldedHost(const StandInPc& pc, std::string_view winPath) {
  auto host = pc.FoldedHostPath(winPath);
  if (!host) return base::Fail(base::Wrap(winPath, host.error()));
  return host;
}

// Opens the folder that holds the host path's last element one element at a time from the
// drive's folder, following no link on the way, and gives that element's name. The descriptor,
// or -1 with err set: ELOOP when a folder on the way is a link.
int openParent(const StandInPc& pc, const std::string& host, std::string& name, int& err) {
  const size_t drive = pc.Root().size() + std::string_view("/drive/c").size();
  if (host.size() <= drive + 1) {
    err = EBUSY;  // the drive's root itself
    return -1;
  }
  int fd = open(host.substr(0, drive).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  for (size_t from = drive + 1;;) {
    size_t slash = host.find('/', from);
    if (slash == std::string::npos) {
      name = host.substr(from);
      return fd;
    }
    std::string part = host.substr(from, slash - from);
    int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      err = errno;
      struct stat st;
      if (err == ENOTDIR && fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        err = ELOOP;
      close(fd);
      return -1;
    }
    close(fd);
    fd = next;
    from = slash + 1;
  }
}

// Removes the path's last element relative to its parent as openParent reached it; 0 or an
// errno value. unlinkat never follows the element itself.
int removeBeneath(const StandInPc& pc, const std::string& host, int flags) {
  std::string name;
  int err = 0;
  int parent = openParent(pc, host, name, err);
  if (parent < 0) return err;
  if (unlinkat(parent, name.c_str(), flags) != 0) err = errno;
  close(parent);
  return err;
}

base::Result<FileInfo> statPath(const StandInPc& pc, std::string_view path, Detail detail, int flags) {
  struct statx st;
  auto host = onHost(pc, path, "cannot read", [&](const std::string& h) {
    return statx(AT_FDCWD, h.c_str(), flags | AT_STATX_SYNC_AS_STAT, kMask, &st) == 0 ? 0 : errno;
  });
  if (!host) return base::Fail(host.error());
  FileInfo info = infoOf(st);
  finishAttributes(info, winpath::Base(path), *host, detail);
  return info;
}

}  // namespace

base::Result<FileInfo> PosixFiles::Info(std::string_view path, Detail detail) const {
  return statPath(pc_, path, detail, AT_SYMLINK_NOFOLLOW);
}

base::Result<FileInfo> PosixFiles::InfoFollow(std::string_view path) const {
  return statPath(pc_, path, Detail::Basic, 0);
}

base::Result<std::vector<DirEntry>> PosixFiles::List(std::string_view folder, Detail detail) const {
  int fd = -1;
  auto host = onHost(pc_, folder, "cannot list", [&](const std::string& h) {
    fd = open(h.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return 0;
    return errno == ELOOP ? ENOTDIR : errno;  // a link given as the folder is no folder
  });
  if (!host) return base::Fail(host.error());
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int e = errno;
    close(fd);
    return base::Fail(osError("cannot list", folder, e));
  }
  std::vector<DirEntry> entries;
  errno = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
    DirEntry entry;
    entry.name = e->d_name;
    struct statx st;
    // A name Windows could not hold (a "\" would even read as two elements) is shown as
    // unreadable, so no walk acts on it.
    if (!windowsName(entry.name)) {
      entry.info.attributes = kAttrNormal;
    } else if (statx(fd, e->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kMask, &st) == 0) {
      entry.info = infoOf(st);
    } else if (errno == ENOENT) {
      continue;  // gone since the folder was read
    }            // otherwise type Other: unreadable, and every walk passes it over
    std::string child = detail == Detail::Attributes ? *host + "/" + entry.name : std::string();
    finishAttributes(entry.info, entry.name, child, detail);
    entries.push_back(std::move(entry));
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

base::Result<std::unique_ptr<FileReader>> PosixFiles::Open(std::string_view path) const {
  int fd = -1;
  auto host = onHost(pc_, path, "cannot open", [&](const std::string& h) {
    fd = open(h.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = open(h.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 ? 0 : errno;
  });
  if (!host) return base::Fail(host.error());
  return std::make_unique<FdReader>(fd, std::string(path));
}

base::Result<> PosixFiles::Delete(std::string_view path) const {
  return outcome(onHost(pc_, path, "cannot delete", [&](const std::string& h) { return removeBeneath(pc_, h, 0); }));
}

base::Result<> PosixFiles::RemoveFolder(std::string_view path) const {
  return outcome(
      onHost(pc_, path, "cannot remove", [&](const std::string& h) { return removeBeneath(pc_, h, AT_REMOVEDIR); }));
}

base::Result<> PosixFiles::MakeFolders(std::string_view path, Access access) const {
  auto host = foldedHost(pc_, path);
  if (!host) return base::Fail(host.error());
  mode_t mode = access == Access::Owner ? 0700 : 0755;
  // Every folder from the PC's root down, so the drive folder itself may be new.
  for (size_t i = pc_.Root().size() + 1; i <= host->size(); ++i) {
    if (i != host->size() && (*host)[i] != '/') continue;
    std::string part = host->substr(0, i);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return base::Fail(osError("cannot make", path, errno));
  }
  struct stat st;
  if (lstat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return base::Fail(osError("cannot make", path, ENOTDIR));
  return {};
}

base::Result<> PosixFiles::Write(std::string_view path, std::string_view bytes, Access access, Flush flush) const {
  mode_t mode = access == Access::Owner ? 0600 : 0644;
  int fd = -1;
  auto host = onHost(pc_, path, "cannot write", [&](const std::string& h) {
    fd = open(h.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd >= 0 ? 0 : errno;
  });
  if (!host) return base::Fail(host.error());
  int err = 0;
  // A file that existed keeps its old rights through open(); owner-only must hold afterwards.
  if (access == Access::Owner && fchmod(fd, mode) != 0) err = errno;
  for (size_t done = 0; err == 0 && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The bytes and the file's own record (size, owner-only rights); its name is the folder's.
  if (err == 0 && flush == Flush::ToDisk && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return base::Fail(osError("cannot write", path, err));
  return {};
}

namespace {

// Writes the folder's entries out to the disk; 0 or an errno value.
int flushFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return err;
}

std::string hostFolderOf(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : host.substr(0, slash);
}

}  // namespace

namespace {

// Renames `from` to the host path `target` (the path `to` as found), flushing the folders when asked.
base::Result<> renameTo(const StandInPc& pc, std::string_view from, const std::string& target, std::string_view to,
                        Flush flush) {
  auto source = onHost(pc, from, "cannot rename",
                       [&](const std::string& h) { return rename(h.c_str(), target.c_str()) == 0 ? 0 : errno; });
  if (!source || flush == Flush::Cached) return outcome(source);
  // The new entry and, from another folder, the old one's removal.
  std::string into = hostFolderOf(target), outOf = hostFolderOf(*source);
  int err = flushFolder(into);
  if (err == 0 && outOf != into) err = flushFolder(outOf);
  if (err != 0) return base::Fail(osError("cannot flush the folder of", to, err));
  return {};
}

}  // namespace

base::Result<> PosixFiles::Rename(std::string_view from, std::string_view to, Flush flush) const {
  auto target = foldedHost(pc_, to);
  if (!target) return base::Fail(target.error());
  return renameTo(pc_, from, *target, to, flush);
}

base::Result<> PosixFiles::Replace(std::string_view from, std::string_view to, std::string_view backup,
                                   Flush flush) const {
  // Found before the old file moves, so the new one takes its very name.
  auto target = foldedHost(pc_, to);
  if (!target) return base::Fail(target.error());
  auto kept = foldedHost(pc_, backup);
  if (!kept) return base::Fail(kept.error());
  // The old file stays where it is unless there is a new one to take its place.
  if (auto fresh = Info(from, Detail::Basic); !fresh) return base::Fail(fresh.error());
  bool old = true;
  if (rename(target->c_str(), kept->c_str()) != 0) {
    if (errno != ENOENT) return base::Fail(osError("cannot keep", to, errno));
    old = false;
  }
  if (auto moved = renameTo(pc_, from, *target, to, flush); !moved) return moved;
  // The folder of `to` is flushed; a backup kept in another folder is flushed on its own.
  std::string keptIn = hostFolderOf(*kept);
  if (!old || flush == Flush::Cached || keptIn == hostFolderOf(*target)) return {};
  if (int err = flushFolder(keptIn); err != 0) return base::Fail(osError("cannot flush the folder of", backup, err));
  return {};
}

base::Result<std::string> PosixFiles::CreateTemp(std::string_view folder, std::string_view prefix,
                                                 std::string_view suffix) const {
  auto host = foldedHost(pc_, folder);
  if (!host) return base::Fail(host.error());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto random = base::RandomBytes(6);
    if (!random) return base::Fail(base::Wrap(folder, random.error()));
    std::string name = std::string(prefix) + base::HexEncode(*random) + std::string(suffix);
    if (!windowsName(name)) return base::Fail("cannot create a temporary file named " + name);
    int fd = open((*host + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return winpath::Join(folder, name);
    }
    if (errno != EEXIST) return base::Fail(osError("cannot create a temporary file in", folder, errno));
  }
  return base::Fail(osError("cannot create a temporary file in", folder, EEXIST));
}

base::Result<uint32_t> PosixFiles::ExtraAttributes(std::string_view path) const {
  uint32_t bits = 0;
  auto host = onHost(pc_, path, "cannot read", [&](const std::string& h) { return storedAttributes(h, bits); });
  if (!host) return base::Fail(host.error());
  return bits | nameAttributes(winpath::Base(path));
}

base::Result<> PosixFiles::SetAttributes(std::string_view path, uint32_t attributes) const {
  std::string value = std::to_string(attributes & ~kTypeBits);
  return outcome(onHost(pc_, path, "cannot set attributes of", [&](const std::string& h) {
    return lsetxattr(h.c_str(), kAttrName, value.data(), value.size(), 0) == 0 ? 0 : errno;
  }));
}

}  // namespace platform::posix

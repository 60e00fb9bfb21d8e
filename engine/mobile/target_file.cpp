#include "engine/mobile/target_file.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/encoding.h"

namespace engine::mobile {

namespace fs = std::filesystem;

namespace {

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
constexpr auto kReadWrite = std::ios::in | std::ios::out | std::ios::binary;

// A link where the file or its folder should be is refused, never followed: the service writes
// with rights the link's maker may lack.
base::Result<void> refuseLinks(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec)) || fs::is_symlink(fs::symlink_status(path.parent_path(), ec))) {
    return base::Fail("download: the file is a link");
  }
  return {};
}

// Creates path empty and owner-only when it does not exist; an existing file is left as it is.
base::Result<void> createOwnerOnly(const fs::path& path) {
  if (auto links = refuseLinks(path); !links) return links;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
    std::ofstream make(path, std::ios::out | std::ios::binary | std::ios::app);
    if (!make) return base::Fail("download: cannot create the file");
  }
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return base::Fail("download: not a plain file");
  fs::permissions(path, kOwnerOnly, fs::perm_options::replace, ec);
  if (ec) return base::Fail("download: cannot make the file owner-only");
  return {};
}

}  // namespace

base::Result<TargetFile> TargetFile::Open(const fs::path& path) {
  if (auto made = createOwnerOnly(path); !made) return std::unexpected(made.error());
  TargetFile f(path);
  // Unbuffered: what the download took is on disk when Append returns, and nothing reaches
  // the disk later, at a close after the download was stopped.
  f.file_.rdbuf()->pubsetbuf(nullptr, 0);
  f.file_.open(path, kReadWrite);
  if (!f.file_) return base::Fail("download: cannot open the file");
  f.file_.seekg(0, std::ios::end);
  auto end = f.file_.tellg();
  if (end < 0) return base::Fail("download: cannot seek in the file");
  f.size_ = static_cast<uint64_t>(end);
  return f;
}

base::Result<void> TargetFile::Empty() {
  file_.close();
  if (auto links = refuseLinks(path_); !links) return links;
  file_.open(path_, kReadWrite | std::ios::trunc);
  if (!file_) return base::Fail("download: cannot empty the file");
  size_ = 0;
  hash_ = std::make_unique<base::Sha256Thread>();
  hashed_ = true;
  digest_.clear();
  return {};
}

base::Result<void> TargetFile::Append(std::string_view bytes) {
  if (!digest_.empty()) return base::Fail("download: the file is finished");
  if (auto h = hashOnDisk(); !h) return h;
  file_.seekp(0, std::ios::end);
  file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file_) return base::Fail("download: cannot write the file");
  hash_->Update(bytes);
  size_ += bytes.size();
  return {};
}

base::Result<void> TargetFile::hashOnDisk() {
  if (hashed_) return {};
  file_.seekg(0, std::ios::beg);
  if (!file_) return base::Fail("download: cannot read the file");
  std::vector<char> block(1 << 20);
  uint64_t read = 0;
  while (file_ && read < size_) {
    file_.read(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size_ - read)));
    auto got = static_cast<size_t>(file_.gcount());
    hash_->Update(std::string_view(block.data(), got));
    read += got;
  }
  if (read != size_) return base::Fail("download: cannot read the file");
  file_.clear();
  hashed_ = true;
  return {};
}

base::Result<std::string> TargetFile::Sha256Hex() {
  if (!digest_.empty()) return digest_;
  if (auto h = hashOnDisk(); !h) return std::unexpected(h.error());
  digest_ = base::HexEncode(base::AsView(hash_->Final()));
  return digest_;
}

fs::path SidePath(const fs::path& target) {
  fs::path side = target;
  side += ".for";
  return side;
}

std::string ReadSide(const fs::path& target) {
  if (!refuseLinks(SidePath(target))) return {};
  std::ifstream in(SidePath(target), std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

base::Result<void> WriteSide(const fs::path& target, std::string_view text) {
  fs::path side = SidePath(target);
  if (auto made = createOwnerOnly(side); !made) return made;
  std::ofstream out(side, std::ios::out | std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return base::Fail("download: cannot write the side file");
  return {};
}

void RemoveTarget(const fs::path& target) {
  std::error_code ec;
  fs::remove(target, ec);
}

void RemoveSide(const fs::path& target) {
  std::error_code ec;
  fs::remove(SidePath(target), ec);
}

}  // namespace engine::mobile

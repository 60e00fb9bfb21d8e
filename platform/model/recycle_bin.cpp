#include "platform/model/recycle_bin.h"

#include <algorithm>
#include <filesystem>

#include "base/json.h"
#include "platform/model/state_file.h"
#include "platform/winpath.h"

namespace platform::model {
namespace {

namespace fs = std::filesystem;

struct record {
  std::string original;
  base::Time deleted;
  int64_t bytes = 0;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("original", &record::original), Field("deleted", &record::deleted),
                      Field("bytes", &record::bytes)};
  }
};

constexpr const char* kCantRecycle = "the file could not be moved to the recycle bin";

// The bytes of a file, or of every file below a folder; links count as themselves.
int64_t sizeOf(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec) return 0;
  if (fs::is_directory(st)) {
    int64_t total = 0;
    for (fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += static_cast<int64_t>(it->file_size(ec));
    }
    return total;
  }
  if (fs::is_regular_file(st)) return static_cast<int64_t>(fs::file_size(p, ec));
  return 0;
}

bool exists(const std::string& host) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(HostFsPath(host), ec));
}

base::Result<BinItem> readItem(const fs::path& folder) {
  auto text = ReadState(HostUtf8(folder / "record.json"));
  if (!text) return base::Fail(text.error());
  auto rec = base::json::Decode<record>(*text);
  if (!rec) return base::Fail(rec.error());
  return BinItem{HostUtf8(folder.filename()), rec->original, rec->deleted, rec->bytes};
}

}  // namespace

ModelRecycleBin::ModelRecycleBin(StandInPc pc, const base::Clock& clock) : pc_(std::move(pc)), clock_(clock) {}

std::string ModelRecycleBin::store() const { return pc_.StatePath("shell/recycle-bin"); }

base::Result<> ModelRecycleBin::Recycle(std::string_view path) {
  std::lock_guard lock(mu_);
  auto host = pc_.FoldedHostPath(path);
  if (!host) return base::Fail(base::Wrap(kCantRecycle, host.error()));
  if (!exists(*host)) return base::Fail(base::NotFound(std::string(kCantRecycle) + ": it does not exist"));
  std::error_code ec;
  fs::create_directories(HostFsPath(store()), ec);
  // The next free number names the item; making its folder decides a race with another process.
  int64_t next = 1;
  for (fs::directory_iterator it(HostFsPath(store()), ec), end; !ec && it != end; it.increment(ec)) {
    next = std::max<int64_t>(next, std::atoll(it->path().filename().string().c_str()) + 1);
  }
  std::string folder;
  for (;; ++next) {
    folder = store() + "/" + std::to_string(next);
    if (fs::create_directory(HostFsPath(folder), ec)) {
      fs::permissions(HostFsPath(folder), fs::perms::owner_all, ec);
      break;
    }
    // A name taken by anything moves on to the next number.
    if (ec && !exists(folder)) return base::Fail(kCantRecycle);
  }
  record rec{winpath::Clean(path), clock_.Now(), sizeOf(HostFsPath(*host))};
  if (auto w = WriteState(folder + "/record.json", base::json::Encode(rec)); !w) {
    fs::remove_all(HostFsPath(folder), ec);
    return base::Fail(base::Wrap(kCantRecycle, w.error()));
  }
  fs::rename(HostFsPath(*host), HostFsPath(folder + "/item"), ec);
  if (ec || exists(*host)) {
    fs::remove_all(HostFsPath(folder), ec);
    return base::Fail(kCantRecycle);
  }
  return {};
}

base::Result<std::vector<BinItem>> ModelRecycleBin::Items() const {
  std::lock_guard lock(mu_);
  std::vector<BinItem> items;
  std::error_code ec;
  if (!fs::exists(HostFsPath(store()), ec)) return items;
  for (fs::directory_iterator it(HostFsPath(store()), ec), end; !ec && it != end; it.increment(ec)) {
    auto item = readItem(it->path());
    if (item) items.push_back(std::move(*item));
  }
  if (ec) return base::Fail("the recycle bin could not be read");
  std::sort(items.begin(), items.end(),
            [](const BinItem& a, const BinItem& b) { return std::atoll(a.id.c_str()) < std::atoll(b.id.c_str()); });
  return items;
}

base::Result<BinSize> ModelRecycleBin::Size() const {
  auto items = Items();
  if (!items) return base::Fail(items.error());
  BinSize size;
  for (const auto& item : *items) {
    size.bytes += item.bytes;
    size.items += 1;
  }
  return size;
}

base::Result<> ModelRecycleBin::Restore(std::string_view id) {
  std::lock_guard lock(mu_);
  if (id.empty() || id.find_first_not_of("0123456789") != std::string_view::npos)
    return base::Fail("no such item in the recycle bin");
  fs::path folder = HostFsPath(store()) / std::string(id);
  auto item = readItem(folder);
  if (!item) return base::Fail(base::NotFound("no such item in the recycle bin"));
  auto host = pc_.FoldedHostPath(item->original);
  if (!host) return base::Fail(base::Wrap("the item could not be restored", host.error()));
  if (exists(*host)) return base::Fail("the item could not be restored: something else has its name now");
  std::error_code ec;
  fs::create_directories(HostFsPath(*host).parent_path(), ec);
  fs::rename(folder / "item", HostFsPath(*host), ec);
  if (ec) return base::Fail("the item could not be restored");
  fs::remove_all(folder, ec);
  return {};
}

base::Result<> ModelRecycleBin::Empty() {
  std::lock_guard lock(mu_);
  std::error_code ec;
  if (!fs::exists(HostFsPath(store()), ec)) return {};
  bool failed = false;
  for (fs::directory_iterator it(HostFsPath(store()), ec), end; !ec && it != end; it.increment(ec)) {
    // The item first: when it cannot go, its record keeps it listed.
    std::error_code rec;
    fs::remove_all(it->path() / "item", rec);
    if (!rec) fs::remove_all(it->path(), rec);
    if (rec) failed = true;
  }
  if (ec || failed) return base::Fail("the recycle bin could not be emptied");
  return {};
}

}  // namespace platform::model

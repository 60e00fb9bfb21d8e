#include "platform/model/power_cut_files.h"

#include <algorithm>

#include "platform/winpath.h"

namespace platform::model {
namespace {

namespace winpath = platform::winpath;

constexpr std::string_view kRoot = "c:\\";

std::string keyOf(std::string_view path) { return winpath::Lower(winpath::Clean(path)); }

bool onDrive(std::string_view path) { return winpath::IsAbs(path) && winpath::EqualFold(winpath::Volume(path), "C:"); }

base::Error powerOff() { return base::Error("the power is off"); }

class BytesReader final : public FileReader {
 public:
  explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

}  // namespace

PowerCutFiles::PowerCutFiles() { journal_.emplace_back(); }

base::Result<> PowerCutFiles::step() const {
  if (off_) return base::Fail(powerOff());
  if (budget_) {
    if (*budget_ == 0) {
      off_ = true;
      return base::Fail(powerOff());
    }
    --*budget_;
  }
  ++steps_;
  return {};
}

PowerCutFiles::Tree& PowerCutFiles::record() const {
  journal_.push_back(journal_.back());
  return journal_.back();
}

const PowerCutFiles::Entry* PowerCutFiles::find(const std::string& key) const {
  auto it = now().find(key);
  return it == now().end() ? nullptr : &it->second;
}

base::Result<> PowerCutFiles::folderExists(std::string_view path) const {
  if (!onDrive(path)) return base::Fail(base::NotFound(std::string(path) + ": not on drive C:"));
  std::string key = keyOf(winpath::Dir(path));
  if (key == kRoot) return {};
  const Entry* e = find(key);
  if (!e) return base::Fail(base::NotFound("no folder " + winpath::Dir(path)));
  if (!e->folder) return base::Fail(base::WrongType(winpath::Dir(path) + " is not a folder"));
  return {};
}

base::Result<FileInfo> PowerCutFiles::Info(std::string_view path, Detail) const {
  std::lock_guard lock(mu_);
  if (off_) return base::Fail(powerOff());
  FileInfo info;
  std::string key = keyOf(path);
  if (onDrive(path) && key == kRoot) {
    info.type = FileType::Folder;
    return info;
  }
  const Entry* e = find(key);
  if (!e) return base::Fail(base::NotFound("cannot read " + std::string(path) + ": not there"));
  info.type = e->folder ? FileType::Folder : FileType::Regular;
  if (!e->folder) info.size = static_cast<int64_t>(nodes_[e->node].cached.size());
  info.attributes = e->folder ? kAttrDirectory : kAttrNormal;
  return info;
}

base::Result<FileInfo> PowerCutFiles::InfoFollow(std::string_view path) const { return Info(path); }

base::Result<std::vector<DirEntry>> PowerCutFiles::List(std::string_view folder, Detail) const {
  auto info = Info(folder);
  if (!info) return base::Fail(info.error());
  if (info->type != FileType::Folder) return base::Fail(base::WrongType(std::string(folder) + " is not a folder"));
  std::lock_guard lock(mu_);
  std::string key = keyOf(folder);
  std::vector<DirEntry> out;
  for (const auto& [k, e] : now()) {
    if (keyOf(winpath::Dir(e.path)) != key) continue;
    DirEntry d{std::string(winpath::Base(e.path)), {}};
    d.info.type = e.folder ? FileType::Folder : FileType::Regular;
    d.info.attributes = e.folder ? kAttrDirectory : kAttrNormal;
    if (!e.folder) d.info.size = static_cast<int64_t>(nodes_[e.node].cached.size());
    out.push_back(std::move(d));
  }
  std::ranges::sort(out, [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

base::Result<std::unique_ptr<FileReader>> PowerCutFiles::Open(std::string_view path) const {
  std::lock_guard lock(mu_);
  if (off_) return base::Fail(powerOff());
  const Entry* e = find(keyOf(path));
  if (!e) return base::Fail(base::NotFound("cannot open " + std::string(path) + ": not there"));
  if (e->folder) return base::Fail(base::WrongType("cannot open " + std::string(path) + ": it is a folder"));
  return std::make_unique<BytesReader>(nodes_[e->node].cached);
}

base::Result<> PowerCutFiles::Delete(std::string_view path) const {
  std::lock_guard lock(mu_);
  if (off_) return base::Fail(powerOff());
  std::string key = keyOf(path);
  const Entry* e = find(key);
  if (!e) return base::Fail(base::NotFound("cannot delete " + std::string(path) + ": not there"));
  if (e->folder) return base::Fail(base::WrongType("cannot delete " + std::string(path) + ": a folder"));
  if (auto s = step(); !s) return s;
  record().erase(key);
  return {};
}

base::Result<> PowerCutFiles::RemoveFolder(std::string_view path) const {
  std::lock_guard lock(mu_);
  if (off_) return base::Fail(powerOff());
  std::string key = keyOf(path);
  const Entry* e = find(key);
  if (!e || !e->folder) return base::Fail(base::NotFound("cannot remove " + std::string(path)));
  bool empty = std::ranges::none_of(now(), [&](const auto& kv) { return keyOf(winpath::Dir(kv.second.path)) == key; });
  if (!empty) return base::Fail("cannot remove " + std::string(path) + ": not empty");
  if (auto s = step(); !s) return s;
  record().erase(key);
  return {};
}

base::Result<> PowerCutFiles::MakeFolders(std::string_view path, Access) const {
  std::lock_guard lock(mu_);
  if (off_) return base::Fail(powerOff());
  if (!onDrive(path)) return base::Fail(base::NotFound(std::string(path) + ": not on drive C:"));
  std::string clean = winpath::Clean(path);
  std::vector<std::string> chain;
  for (std::string at = clean; keyOf(at) != kRoot; at = winpath::Dir(at)) chain.push_back(at);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Entry* e = find(keyOf(*it));
    if (e && e->folder) continue;
    if (e) return base::Fail(base::WrongType("cannot make " + *it + ": a file is there"));
    if (auto s = step(); !s) return s;
    record()[keyOf(*it)] = Entry{*it, true, 0};
  }
  return {};
}

base::Result<> PowerCutFiles::Write(std::string_view path, std::string_view bytes, Access access,
                                    platform::Flush flush) const {
  std::lock_guard lock(mu_);
  if (off_) return base::Fail(powerOff());
  if (auto parent = folderExists(path); !parent) return parent;
  std::string key = keyOf(path);
  const Entry* e = find(key);
  if (e && e->folder) return base::Fail(base::WrongType("cannot write " + std::string(path) + ": a folder"));
  // Made, or cut to nothing and filled again: one change, recorded in the journal.
  if (auto s = step(); !s) return s;
  size_t node = 0;
  if (e) {
    node = e->node;
    record();
  } else {
    node = nodes_.size();
    nodes_.emplace_back();
    record()[key] = Entry{winpath::Clean(path), false, node};
  }
  Node& n = nodes_[node];
  n.cached = std::string(bytes);
  n.truncated = journal_.size() - 1;
  n.access = access;
  if (flush == platform::Flush::Cached) return {};
  if (auto s = step(); !s) return s;
  n.onDisk = n.cached;
  n.truncated.reset();
  return {};
}

base::Result<> PowerCutFiles::move(Entry e, std::string_view from, std::string_view to) const {
  if (auto parent = folderExists(to); !parent) return parent;
  const Entry* there = find(keyOf(to));
  if (there && there->folder) return base::Fail(base::WrongType("cannot rename over the folder " + std::string(to)));
  if (auto s = step(); !s) return s;
  e.path = winpath::Clean(to);
  Tree& tree = record();
  tree.erase(keyOf(from));
  tree[keyOf(to)] = std::move(e);
  return {};
}

base::Result<> PowerCutFiles::Rename(std::string_view from, std::string_view to, platform::Flush flush) const {
  std::lock_guard lock(mu_);
  if (off_) return base::Fail(powerOff());
  const Entry* e = find(keyOf(from));
  if (!e) return base::Fail(base::NotFound("cannot rename " + std::string(from) + ": not there"));
  if (e->folder) return base::Fail(base::WrongType("cannot rename " + std::string(from) + ": folders stay here"));
  if (auto moved = move(*e, from, to); !moved) return moved;
  if (flush == platform::Flush::Cached) return {};
  if (auto s = step(); !s) return s;
  durable_ = journal_.size() - 1;
  return {};
}

base::Result<> PowerCutFiles::Replace(std::string_view from, std::string_view to, std::string_view backup,
                                      platform::Flush flush) const {
  {
    std::lock_guard lock(mu_);
    if (off_) return base::Fail(powerOff());
    const Entry* old = find(keyOf(to));
    if (old && old->folder) return base::Fail(base::WrongType("cannot replace the folder " + std::string(to)));
    if (old && !find(keyOf(from))) return base::Fail(base::NotFound("cannot replace with " + std::string(from)));
    // The old file goes to the backup's name as a change of its own, as Windows makes it.
    if (old) {
      if (auto kept = move(*old, to, backup); !kept) return kept;
    }
  }
  return Rename(from, to, flush);
}

base::Result<std::string> PowerCutFiles::CreateTemp(std::string_view folder, std::string_view prefix,
                                                    std::string_view suffix) const {
  std::string path;
  {
    std::lock_guard lock(mu_);
    path = winpath::Join(folder, std::string(prefix) + std::to_string(++temps_) + std::string(suffix));
  }
  if (auto made = Write(path, "", Access::Owner); !made) return base::Fail(made.error());
  return path;
}

base::Result<uint32_t> PowerCutFiles::ExtraAttributes(std::string_view path) const {
  if (auto info = Info(path); !info) return base::Fail(info.error());
  return 0u;
}

base::Result<> PowerCutFiles::SetAttributes(std::string_view path, uint32_t) const {
  return base::Fail("cannot set attributes of " + std::string(path) + ": not modelled");
}

void PowerCutFiles::CutAfter(size_t steps) {
  std::lock_guard lock(mu_);
  budget_ = steps;
}

size_t PowerCutFiles::Steps() const {
  std::lock_guard lock(mu_);
  return steps_;
}

bool PowerCutFiles::PowerLost() const {
  std::lock_guard lock(mu_);
  return off_;
}

std::vector<std::unique_ptr<PowerCutFiles>> PowerCutFiles::AfterCut() const {
  std::lock_guard lock(mu_);
  std::vector<std::unique_ptr<PowerCutFiles>> disks;
  for (size_t reached = durable_; reached < journal_.size(); ++reached) {
    auto disk = std::make_unique<PowerCutFiles>();
    Tree& tree = disk->journal_.back();
    for (const auto& [key, e] : journal_[reached]) {
      Entry copy = e;
      if (!e.folder) {
        const Node& n = nodes_[e.node];
        bool cutShort = n.truncated && *n.truncated <= reached;
        copy.node = disk->nodes_.size();
        disk->nodes_.push_back(Node{cutShort ? "" : n.onDisk, cutShort ? "" : n.onDisk, std::nullopt, n.access});
      }
      tree[key] = std::move(copy);
    }
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace platform::model

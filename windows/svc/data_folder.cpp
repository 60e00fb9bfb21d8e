#include "windows/svc/data_folder.h"

#include "platform/save_whole.h"
#include "platform/winpath.h"

namespace windows::svc {

base::Result<std::string> DataDir(const platform::Environment& env) {
  std::string base = env.Get("ProgramData");
  if (!platform::winpath::IsAbs(base)) return base::Fail("data folder: ProgramData does not name a full path");
  return platform::winpath::Join(base, "Corvane");
}

namespace {

namespace winpath = platform::winpath;

// How deep the sweep goes into the service's own folders ("update" is the only one).
constexpr int kSweepDepth = 4;

// The owners whose entries the service takes for its own: the system account, the
// administrators, and the account the service runs as (on a PC the system account; under a
// system that runs services as the signed-in account, that account, which holds every right
// the service has anyway). An own account that cannot be read adds nobody.
class Owners {
 public:
  explicit Owners(const platform::Security& security) {
    if (auto own = security.OwnAccount()) own_ = std::move(*own);
  }
  bool Trusted(std::string_view owner) const {
    return owner == platform::kSystemAccount || owner == platform::kAdministrators || (!own_.empty() && owner == own_);
  }

 private:
  std::string own_;
};

// Renames the entry, unopened, to a fresh name ending in kAsideSuffix in the same folder. The
// name is taken as an empty file first, so nothing else holds it; that file goes again just
// before the rename, since a folder cannot be renamed over a file.
base::Result<> setAside(const platform::Files& files, std::string_view folder, std::string_view name) {
  auto spot = files.CreateTemp(folder, "aside-", kAsideSuffix);
  if (!spot) return base::Fail(spot.error());
  (void)files.Delete(*spot);
  std::string path = winpath::Join(folder, name);
  if (auto moved = files.Rename(path, *spot); !moved) {
    return base::Fail(base::Wrap(std::string(name) + " could not be set aside", moved.error()));
  }
  return {};
}

// Sets aside every entry of the folder that the service did not write: a link, or anything
// another account owns. The service's own folders are swept in turn; what was set aside
// before stays where it is.
base::Result<> sweep(const platform::Files& files, const platform::Security& security, const Owners& owners,
                     std::string_view folder, int depth) {
  auto entries = files.List(folder);
  if (!entries) return base::Fail(entries.error());
  for (const platform::DirEntry& e : *entries) {
    if (e.name.ends_with(kAsideSuffix)) continue;
    std::string path = winpath::Join(folder, e.name);
    bool ours = false;
    if (e.info.type != platform::FileType::Link) {
      auto owner = security.Owner(path);
      ours = owner && owners.Trusted(*owner);
    }
    if (!ours) {
      if (auto r = setAside(files, folder, e.name); !r) return r;
      continue;
    }
    if (e.info.type == platform::FileType::Folder && depth > 0) {
      if (auto r = sweep(files, security, owners, path, depth - 1); !r) return r;
    }
  }
  return {};
}

}  // namespace

base::Result<> CheckDataDir(const platform::Files& files, const platform::Security& security, std::string_view dir) {
  auto info = files.Info(dir);
  if (!info) return base::Fail(info.error());
  if (info->type == platform::FileType::Link) return base::Fail("it is a link, not a folder of its own");
  if (info->type != platform::FileType::Folder) return base::Fail("it is not a folder");
  auto owner = security.Owner(dir);
  if (!owner) return base::Fail(owner.error());
  if (!Owners(security).Trusted(*owner)) return base::Fail("it belongs to another account");
  return {};
}

base::Result<> MakeDataDir(const platform::Files& files, platform::Security& security, std::string_view dir) {
  auto wrap = [&](base::Error e) { return base::Fail(base::Wrap("data folder " + std::string(dir), std::move(e))); };
  // Made first and checked after, so a folder someone slips in meanwhile is checked too.
  auto made = files.MakeFolders(dir, platform::Access::Owner);
  auto info = files.Info(dir);
  if (!info) return wrap(made ? info.error() : made.error());
  if (info->type != platform::FileType::Folder) {
    // A link (moved as the link itself, never followed) or a file in the folder's place.
    if (auto aside = setAside(files, winpath::Dir(dir), winpath::Base(dir)); !aside) return wrap(aside.error());
    made = files.MakeFolders(dir, platform::Access::Owner);
    info = files.Info(dir);
    if (!info) return wrap(made ? info.error() : made.error());
    if (info->type != platform::FileType::Folder) return wrap(base::Error("it is not a folder"));
  }
  if (!made) return wrap(made.error());
  // Owner and protected list first, so another account that made the folder loses it before
  // its contents are looked at.
  std::string sddl = "O:" + std::string(platform::kSystemAccount) + std::string(kDataSecurity);
  if (auto set = security.Set(dir, sddl); !set) return wrap(set.error());
  if (auto checked = CheckDataDir(files, security, dir); !checked) return wrap(checked.error());
  if (auto swept = sweep(files, security, Owners(security), dir, kSweepDepth); !swept) return wrap(swept.error());
  return {};
}

base::Result<std::string> Seal(const platform::Protect& protect, std::string_view bytes) {
  if (bytes.empty()) return base::Fail("empty");
  return protect.Seal(bytes);
}

base::Result<std::string> Unseal(const platform::Protect& protect, std::string_view blob) {
  if (blob.empty()) return base::Fail("empty");
  return protect.Unseal(blob);
}

DataFiles::DataFiles(std::string dir, const platform::Files& files, const platform::Protect& protect,
                     platform::Unflushed unflushed)
    : dir_(std::move(dir)), files_(files), protect_(protect), unflushed_(std::move(unflushed)) {}

base::Result<std::string> DataFiles::pathOf(std::string_view name) const {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:") != std::string_view::npos) {
    return base::Fail("data folder: not a file name: " + std::string(name));
  }
  return platform::winpath::Join(dir_, name);
}

base::Result<std::string> DataFiles::Read(std::string_view name, bool sealed) const {
  auto path = pathOf(name);
  if (!path) return base::Fail(path.error());
  auto reader = files_.Open(*path);
  if (!reader) return base::Fail(reader.error());
  std::string bytes;
  char buf[65536];
  for (;;) {
    auto n = (*reader)->Read(buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    bytes.append(buf, *n);
  }
  if (!sealed) return bytes;
  return Unseal(protect_, bytes);
}

base::Result<> DataFiles::Write(std::string_view name, std::string_view bytes, bool sealed) const {
  auto path = pathOf(name);
  if (!path) return base::Fail(path.error());
  std::string blob;
  if (sealed) {
    auto s = Seal(protect_, bytes);
    if (!s) return base::Fail(s.error());
    blob = std::move(*s);
    bytes = blob;
  }
  return platform::SaveWhole(files_, *path, bytes, platform::Access::Owner, unflushed_);
}

base::Result<> DataFiles::WriteKeeping(std::string_view name, std::string_view bytes, std::string_view kept) const {
  auto path = pathOf(name);
  if (!path) return base::Fail(path.error());
  auto keptPath = pathOf(kept);
  if (!keptPath) return base::Fail(keptPath.error());
  return platform::SaveKeeping(files_, *path, bytes, *keptPath, platform::Access::Owner, unflushed_);
}

base::Result<> DataFiles::Remove(std::string_view name) const {
  auto path = pathOf(name);
  if (!path) return base::Fail(path.error());
  auto gone = files_.Delete(*path);
  if (!gone && !gone.error().IsNotFound()) return base::Fail(gone.error());
  return {};
}

}  // namespace windows::svc

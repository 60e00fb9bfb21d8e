#include "windows/svc/data_folder.h"

#include "platform/winpath.h"

namespace windows::svc {

base::Result<std::string> DataDir(const platform::Environment& env) {
  std::string base = env.Get("ProgramData");
  if (!platform::winpath::IsAbs(base)) return base::Fail("data folder: ProgramData does not name a full path");
  return platform::winpath::Join(base, "Corvane");
}

base::Result<> MakeDataDir(const platform::Files& files, platform::Security& security, std::string_view dir) {
  auto wrap = [&](base::Error e) { return base::Fail(base::Wrap("data folder " + std::string(dir), std::move(e))); };
  // Made first and checked after, so a folder someone slips in meanwhile is checked too.
  auto made = files.MakeFolders(dir, platform::Access::Owner);
  auto info = files.Info(dir);
  if (!info) return wrap(made ? info.error() : made.error());
  if (info->type == platform::FileType::Link) return wrap(base::Error("it is a link, not a folder of its own"));
  if (!made) return wrap(made.error());
  if (info->type != platform::FileType::Folder) return wrap(base::Error("it is not a folder"));
  auto owner = security.Owner(dir);
  if (!owner) return wrap(owner.error());
  if (*owner != platform::kSystemAccount && *owner != platform::kAdministrators) {
    return wrap(base::Error("it belongs to another account"));
  }
  std::string sddl = "O:" + std::string(platform::kSystemAccount) + std::string(kDataSecurity);
  if (auto set = security.Set(dir, sddl); !set) return wrap(set.error());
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

DataFiles::DataFiles(std::string dir, const platform::Files& files, const platform::Protect& protect)
    : dir_(std::move(dir)), files_(files), protect_(protect) {}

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
  std::string fresh = *path + ".new";
  if (auto w = files_.Write(fresh, bytes, platform::Access::Owner); !w) return base::Fail(w.error());
  if (auto r = files_.Rename(fresh, *path); !r) return base::Fail(r.error());
  return {};
}

base::Result<> DataFiles::Remove(std::string_view name) const {
  auto path = pathOf(name);
  if (!path) return base::Fail(path.error());
  auto gone = files_.Delete(*path);
  if (!gone && !gone.error().IsNotFound()) return base::Fail(gone.error());
  return {};
}

}  // namespace windows::svc

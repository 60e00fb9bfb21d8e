#include "platform/stand_in_pc.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/winpath.h"

namespace platform {
namespace {

bool badNameChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

// The drive letter (lower case) and the clean elements below the drive's root.
base::Result<std::vector<std::string>> split(std::string_view winPath, char& drive) {
  auto vol = winpath::Volume(winPath);
  if (vol.size() != 2 || !winpath::IsAbs(winPath)) return base::Fail("not an absolute drive path");
  drive = winpath::Lower(vol)[0];
  std::string clean = winpath::Clean(winPath);
  std::vector<std::string> parts;
  size_t i = 3;  // after "C:\"
  while (i < clean.size()) {
    size_t j = clean.find('\\', i);
    if (j == std::string::npos) j = clean.size();
    std::string part = clean.substr(i, j - i);
    for (char c : part) {
      if (badNameChar(c)) return base::Fail("the path holds a character Windows refuses in names");
    }
    parts.push_back(std::move(part));
    i = j + 1;
  }
  return parts;
}

// The entry of folder whose name equals name without regard to ASCII case, if any.
std::string foldMatch(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(HostFsPath(folder + "/" + name), ec))) return name;
  for (fs::directory_iterator it(HostFsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = HostUtf8(it->path().filename());
    if (winpath::EqualFold(entry, name)) return entry;
  }
  return {};
}

// The host path of a drive path under root, each existing element matched to the disk when fold
// is set: once one does not exist, nothing below it can.
base::Result<std::string> hostPath(const std::string& root, std::string_view winPath, bool fold) {
  char drive = 0;
  auto parts = split(winPath, drive);
  if (!parts) return base::Fail(parts.error());
  std::string out = root + "/drive/" + drive;
  bool matching = fold;
  for (const auto& p : *parts) {
    std::string name = matching ? foldMatch(out, p) : std::string();
    if (name.empty()) {
      matching = false;
      name = p;
    }
    out.push_back('/');
    out.append(name);
  }
  return out;
}

}  // namespace

std::filesystem::path HostFsPath(std::string_view host) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(host.data()), host.size()));
}

std::string HostUtf8(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

StandInPc::StandInPc(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

base::Result<StandInPc> StandInPc::FromEnvironment() {
  const char* root = std::getenv("CORVANE_PC");
  if (root == nullptr || *root == '\0') return base::Fail("CORVANE_PC is not set");
  return StandInPc(root);
}

base::Result<> StandInPc::Recognise() const {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string shown = HostUtf8(fs::absolute(HostFsPath(root_), ec).lexically_normal());
  if (ec) shown = root_;
  auto refuse = [&](std::string why) { return base::Fail("no stand-in PC at " + shown + ": " + why); };
  auto root = fs::status(HostFsPath(root_), ec);
  if (root.type() == fs::file_type::not_found) return refuse("the folder does not exist");
  if (ec) return refuse(ec.message());
  if (root.type() != fs::file_type::directory) return refuse("it is not a folder");
  auto drive = fs::status(HostFsPath(root_ + "/drive/c"), ec);
  if (drive.type() == fs::file_type::not_found) return refuse("the folder has no drive/c (corvane-pc new makes a PC)");
  if (ec) return refuse(ec.message());
  if (drive.type() != fs::file_type::directory) return refuse("its drive/c is not a folder");
  return {};
}

std::string StandInPc::StatePath(std::string_view relative) const {
  std::string out = root_;
  out.push_back('/');
  out.append(relative);
  return out;
}

base::Result<std::string> StandInPc::HostPath(std::string_view winPath) const {
  return hostPath(root_, winPath, false);
}

base::Result<std::string> StandInPc::FoldedHostPath(std::string_view winPath) const {
  return hostPath(root_, winPath, true);
}

base::Result<std::string> StandInPc::WindowsPath(std::string_view hostPath) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file = fs::weakly_canonical(HostFsPath(hostPath), ec);
  if (ec) return base::Fail("stand-in pc: " + std::string(hostPath) + ": " + ec.message());
  fs::path drives = fs::weakly_canonical(HostFsPath(root_) / "drive", ec);
  if (ec) return base::Fail("stand-in pc: " + root_ + ": " + ec.message());
  auto [d, f] = std::mismatch(drives.begin(), drives.end(), file.begin(), file.end());
  if (d != drives.end() || f == file.end())
    return base::Fail("stand-in pc: " + HostUtf8(file) + " is not on its drives");
  std::string letter = HostUtf8(*f);
  if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
    return base::Fail("stand-in pc: " + HostUtf8(file) + " is not on a drive");
  }
  std::string out{static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0]))), ':', '\\'};
  bool first = true;
  for (++f; f != file.end(); ++f) {
    if (!first) out.push_back('\\');
    out += HostUtf8(*f);
    first = false;
  }
  return out;
}

}  // namespace platform

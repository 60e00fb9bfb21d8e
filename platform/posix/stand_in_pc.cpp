#include "platform/posix/stand_in_pc.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/winpath.h"

namespace platform::posix {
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
  struct stat st;
  std::string exact = folder + "/" + name;
  if (lstat(exact.c_str(), &st) == 0) return name;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    if (winpath::EqualFold(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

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
  std::string shown = fs::absolute(root_, ec).lexically_normal().string();
  if (ec) shown = root_;
  auto refuse = [&](std::string why) { return base::Fail("no stand-in PC at " + shown + ": " + why); };
  auto root = fs::status(root_, ec);
  if (root.type() == fs::file_type::not_found) return refuse("the folder does not exist");
  if (ec) return refuse(ec.message());
  if (root.type() != fs::file_type::directory) return refuse("it is not a folder");
  auto drive = fs::status(root_ + "/drive/c", ec);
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
  char drive = 0;
  auto parts = split(winPath, drive);
  if (!parts) return base::Fail(parts.error());
  std::string out = root_ + "/drive/" + drive;
  for (const auto& p : *parts) {
    out.push_back('/');
    out.append(p);
  }
  return out;
}

base::Result<std::string> StandInPc::FoldedHostPath(std::string_view winPath) const {
  char drive = 0;
  auto parts = split(winPath, drive);
  if (!parts) return base::Fail(parts.error());
  std::string out = root_ + "/drive/" + drive;
  bool matching = true;
  for (const auto& p : *parts) {
    std::string name = p;
    if (matching) {
      std::string found = foldMatch(out, p);
      if (found.empty()) {
        matching = false;
      } else {
        name = found;
      }
    }
    out.push_back('/');
    out.append(name);
  }
  return out;
}

}  // namespace platform::posix

namespace platform::posix {

base::Result<std::string> StandInPc::WindowsPath(std::string_view hostPath) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file = fs::weakly_canonical(fs::path(hostPath), ec);
  if (ec) return base::Fail("stand-in pc: " + std::string(hostPath) + ": " + ec.message());
  fs::path drives = fs::weakly_canonical(fs::path(root_) / "drive", ec);
  if (ec) return base::Fail("stand-in pc: " + root_ + ": " + ec.message());
  auto [d, f] = std::mismatch(drives.begin(), drives.end(), file.begin(), file.end());
  if (d != drives.end() || f == file.end()) return base::Fail("stand-in pc: " + file.string() + " is not on its drives");
  std::string letter = f->string();
  if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
    return base::Fail("stand-in pc: " + file.string() + " is not on a drive");
  }
  std::string out{static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0]))), ':', '\\'};
  bool first = true;
  for (++f; f != file.end(); ++f) {
    if (!first) out.push_back('\\');
    out += f->string();
    first = false;
  }
  return out;
}

base::Result<std::string> StandInPc::OwnProgramFile() const {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Fail("stand-in pc: the program's own file: " + ec.message());
  return WindowsPath(self.string());
}

}  // namespace platform::posix

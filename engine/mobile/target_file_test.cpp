#include "engine/mobile/target_file.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"

namespace engine::mobile {
namespace target_file_test {

namespace fs = std::filesystem;

std::string sha256Hex(std::string_view data) { return base::HexEncode(base::AsView(base::Sha256(data))); }

std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The running digest always answers for the file's whole content, whatever was on disk
// before and whichever way the bytes came.
TEST(TargetFile, DigestIsThatOfTheWholeFile) {
  const std::string big(3 << 20, 'b');  // more than one read block
  struct Case {
    const char* name;
    std::string before;  // on disk at opening; absent file when empty
    bool empty;          // emptied before the appends
    std::vector<std::string> appends;
    std::string want;
  };
  const Case cases[] = {
      {"new file in pieces", "", false, {"abc", "", "def"}, "abcdef"},
      {"resumed", "abc", false, {"def"}, "abcdef"},
      {"resumed over several blocks", big, false, {"tail"}, big + "tail"},
      {"complete at opening", "abcdef", false, {}, "abcdef"},
      {"emptied then written", "stale", true, {"fresh"}, "fresh"},
      {"emptied and left empty", "stale", true, {}, ""},
  };
  const fs::path dir = fs::temp_directory_path() / ("corvane-target-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "setup.exe";
  for (const Case& c : cases) {
    fs::remove(path);
    if (!c.before.empty()) std::ofstream(path, std::ios::binary) << c.before;
    auto file = TargetFile::Open(path);
    ASSERT_TRUE(file.has_value()) << c.name;
    if (c.empty) {
      ASSERT_TRUE(file->Empty()) << c.name;
    }
    for (const auto& a : c.appends) {
      ASSERT_TRUE(file->Append(a)) << c.name;
    }
    EXPECT_EQ(file->Size(), c.want.size()) << c.name;
    EXPECT_EQ(file->Sha256Hex(), sha256Hex(c.want)) << c.name;
    EXPECT_EQ(file->Sha256Hex(), sha256Hex(c.want)) << c.name << ": asked again";
    EXPECT_FALSE(file->Append("more")) << c.name << ": appended after the digest";
    file->Close();
    EXPECT_EQ(fileText(path), c.want) << c.name;
  }
  fs::remove_all(dir);
}

// A link planted where the installer or its side file goes is refused, never followed, so the
// file it points to is neither created nor changed; the same for a folder that is a link.
TEST(TargetFile, ALinkInPlaceOfTheFileOrItsFolderIsRefused) {
  const fs::path dir = fs::temp_directory_path() / ("corvane-links-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "update");
  const fs::path victim = dir / "victim", target = dir / "update" / "setup.exe";
  struct Case {
    const char* name;
    std::function<void()> plant;
    fs::path open;
  };
  const Case cases[] = {
      {"a link to a file", [&] { fs::create_symlink(victim, target); }, target},
      {"a link to nothing yet", [&] { fs::create_symlink(dir / "made-by-the-link", target); }, target},
      {"a folder that is a link",
       [&] {
         fs::create_directories(dir / "elsewhere");
         fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
       },
       dir / "linked" / "setup.exe"},
  };
  for (const Case& c : cases) {
    std::ofstream(victim, std::ios::binary) << "root only";
    c.plant();
    EXPECT_FALSE(TargetFile::Open(c.open).has_value()) << c.name;
    EXPECT_EQ(fileText(victim), "root only") << c.name;
    EXPECT_FALSE(fs::exists(dir / "made-by-the-link")) << c.name;
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "setup.exe")) << c.name;
    fs::remove(target);
    fs::remove(dir / "linked");
  }
  fs::create_symlink(victim, SidePath(target));
  EXPECT_FALSE(WriteSide(target, "digest").has_value()) << "a link as the side file";
  EXPECT_EQ(ReadSide(target), "") << "a link as the side file is not read";
  EXPECT_EQ(fileText(victim), "root only");
  fs::remove_all(dir);
}

}  // namespace target_file_test
}  // namespace engine::mobile

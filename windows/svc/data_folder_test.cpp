#include "windows/svc/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fixed_environment.h"
#include "platform/model/protect.h"
#include "platform/model/security.h"
#include "platform/posix/test_pc.h"
#include "platform/posix/watched_files.h"

namespace windows::svc {
namespace {

const std::string kDir = "C:\\ProgramData\\Corvane";

using platform::posix::WatchedFiles;

class DataFolderTest : public ::testing::Test {
 protected:
  DataFolderTest() : security(pc.Pc()), protect(pc.Pc()), watched(pc.Disk()), files(kDir, watched, protect) {}

  std::string onDisk(const std::string& name) const {
    std::ifstream in(pc.Host(kDir + "\\" + name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  platform::posix::TestPc pc;
  platform::model::ModelSecurity security;
  platform::model::ModelProtect protect;
  WatchedFiles watched;
  DataFiles files;
};

TEST(DataDir, IsCorvaneInsideProgramData) {
  EXPECT_EQ(*DataDir(platform::FixedEnvironment(platform::FixedEnvironment::Values{{"ProgramData", "C:\\ProgramData"}})), kDir);
  EXPECT_FALSE(DataDir(platform::FixedEnvironment()).has_value());
  EXPECT_FALSE(DataDir(platform::FixedEnvironment(platform::FixedEnvironment::Values{{"ProgramData", "ProgramData"}})).has_value());
}

TEST_F(DataFolderTest, MakeDataDirProtectsTheFolderAndTightensItAtEveryStart) {
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, kDir).has_value());
  EXPECT_EQ(*security.Get(kDir), "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  struct stat st;
  ASSERT_EQ(::stat(pc.Host(kDir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);

  ::chmod(pc.Host(kDir).c_str(), 0777);
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, kDir).has_value());
  ASSERT_EQ(::stat(pc.Host(kDir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DataFolderTest, MakeDataDirRefusesAFolderItCannotTrust) {
  pc.Folder("C:\\Users\\ann\\elsewhere");
  pc.Link(kDir, "C:\\Users\\ann\\elsewhere");
  auto linked = MakeDataDir(pc.Disk(), security, kDir);
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(linked.error().What().find("link"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(pc.Host("C:\\Users\\ann\\elsewhere").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0777, 0700u) << "the link's target was changed";

  std::filesystem::remove(pc.Host(kDir));
  pc.Folder(kDir);
  ASSERT_EQ(::chown(pc.Host(kDir).c_str(), 1000, 1000), 0);
  auto foreign = MakeDataDir(pc.Disk(), security, kDir);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_NE(foreign.error().What().find("another account"), std::string::npos);
  ASSERT_EQ(::stat(pc.Host(kDir).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1000u);
}

TEST_F(DataFolderTest, SealingRefusesEmptyInput) {
  EXPECT_EQ(Seal(protect, "").error().What(), "empty");
  EXPECT_EQ(Unseal(protect, "").error().What(), "empty");
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, kDir).has_value());
  EXPECT_EQ(files.Write("lock.sealed", "", true).error().What(), "empty");
  EXPECT_FALSE(pc.Exists(kDir + "\\lock.sealed"));
}

TEST_F(DataFolderTest, PlainAndSealedFilesGoBackAndForth) {
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, kDir).has_value());
  const std::string secret = R"({"salt":"c2FsdA==","hash":"aGFzaA=="})";
  ASSERT_TRUE(files.Write("book.json", "{\"a\":1}", false).has_value());
  ASSERT_TRUE(files.Write("lock.sealed", secret, true).has_value());
  ASSERT_TRUE(files.Write("lock.sealed", secret + " ", true).has_value());
  EXPECT_EQ(*files.Read("book.json", false), "{\"a\":1}");
  EXPECT_EQ(*files.Read("lock.sealed", true), secret + " ");
  EXPECT_EQ(onDisk("book.json"), "{\"a\":1}");

  // Every byte written went through sealing first: no plain copy, not even for a moment.
  ASSERT_FALSE(watched.writes.empty());
  for (const auto& [path, bytes] : watched.writes) EXPECT_EQ(bytes.find("c2FsdA=="), std::string::npos) << path;
  EXPECT_TRUE(onDisk("lock.sealed").starts_with("CVDP"));
  EXPECT_FALSE(pc.Exists(kDir + "\\lock.sealed.new"));
  struct stat st;
  ASSERT_EQ(::stat(pc.Host(kDir + "\\lock.sealed").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DataFolderTest, ATamperedSealedFileDoesNotUnseal) {
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, kDir).has_value());
  ASSERT_TRUE(files.Write("profile.sealed", "{\"name\":\"ann\"}", true).has_value());
  std::string blob = onDisk("profile.sealed");
  for (size_t at : {size_t{4}, blob.size() / 2, blob.size() - 1}) {
    std::string bad = blob;
    bad[at] = static_cast<char>(bad[at] ^ 1);
    pc.Write(kDir + "\\profile.sealed", bad);
    EXPECT_FALSE(files.Read("profile.sealed", true).has_value()) << at;
  }
  pc.Write(kDir + "\\profile.sealed", blob.substr(0, blob.size() - 1));
  EXPECT_FALSE(files.Read("profile.sealed", true).has_value());

  // Sealed under another PC's machine key.
  platform::posix::TestPc other;
  platform::model::ModelProtect otherKey(other.Pc());
  pc.Write(kDir + "\\profile.sealed", *otherKey.Seal("{\"name\":\"ann\"}"));
  EXPECT_FALSE(files.Read("profile.sealed", true).has_value());
}

TEST_F(DataFolderTest, MissingFilesAndRemoval) {
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, kDir).has_value());
  EXPECT_TRUE(files.Read("seen.json", false).error().IsNotFound());
  EXPECT_TRUE(files.Read("pending.sealed", true).error().IsNotFound());
  EXPECT_TRUE(files.Remove("seen.json").has_value());
  ASSERT_TRUE(files.Write("seen.json", "{}", false).has_value());
  EXPECT_TRUE(files.Remove("seen.json").has_value());
  EXPECT_FALSE(pc.Exists(kDir + "\\seen.json"));
  for (std::string bad : {"", "..", "..\\x", "a/b", "C:x"}) EXPECT_FALSE(files.Read(bad, false).has_value()) << bad;
}

TEST_F(DataFolderTest, AFailedWriteLeavesTheOldFile) {
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, kDir).has_value());
  ASSERT_TRUE(files.Write("usage.json", "old", false).has_value());
  pc.Folder(kDir + "\\usage.json.new");
  EXPECT_FALSE(files.Write("usage.json", "new", false).has_value());
  EXPECT_EQ(*files.Read("usage.json", false), "old");
}

}  // namespace
}  // namespace windows::svc

#include "windows/svc/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include "platform/fixed_environment.h"
#include "platform/forwarding_files.h"
#include "platform/model/protect.h"
#include "platform/model/security.h"
#include "platform/posix/test_pc.h"
#include "platform/watched_files.h"

namespace windows::svc {
namespace data_folder_test {

const std::string kDir = "C:\\ProgramData\\Corvane";

using platform::WatchedFiles;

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
  EXPECT_EQ(
      *DataDir(platform::FixedEnvironment(platform::FixedEnvironment::Values{{"ProgramData", "C:\\ProgramData"}})),
      kDir);
  EXPECT_FALSE(DataDir(platform::FixedEnvironment()).has_value());
  EXPECT_FALSE(DataDir(platform::FixedEnvironment(platform::FixedEnvironment::Values{{"ProgramData", "ProgramData"}}))
                   .has_value());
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

std::string hostText(const platform::posix::TestPc& pc, const std::string& win) {
  std::ifstream in(pc.Host(win), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files that were opened, so a test can tell that what was set aside was never read.
class OpenedFiles final : public platform::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  base::Result<std::unique_ptr<platform::FileReader>> Open(std::string_view p) const override {
    opened.emplace_back(p);
    return to_.Open(p);
  }
  mutable std::vector<std::string> opened;
};

// The entries of the folder whose names end in the set-aside suffix, and all the others.
std::pair<std::vector<std::string>, std::vector<std::string>> asideAndKept(const platform::Files& files,
                                                                           const std::string& folder) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  auto entries = files.List(folder);
  EXPECT_TRUE(entries);
  if (!entries) return out;
  for (const auto& e : *entries) (e.name.ends_with(kAsideSuffix) ? out.first : out.second).push_back(e.name);
  return out;
}

TEST_F(DataFolderTest, ALinkInTheFoldersPlaceIsSetAsideNeverFollowed) {
  pc.Folder("C:\\Users\\ann\\elsewhere");
  pc.Write("C:\\Users\\ann\\elsewhere\\book.json", "ann's");
  pc.Link(kDir, "C:\\Users\\ann\\elsewhere");
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, kDir).has_value());
  auto info = pc.Disk().Info(kDir);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, platform::FileType::Folder);
  EXPECT_EQ(*security.Get(kDir), "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  EXPECT_TRUE(pc.Disk().List(kDir)->empty());
  struct stat st;
  ASSERT_EQ(::stat(pc.Host("C:\\Users\\ann\\elsewhere").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0777, 0700u) << "the link's target was changed";
  EXPECT_EQ(hostText(pc, "C:\\Users\\ann\\elsewhere\\book.json"), "ann's");
  auto [aside, kept] = asideAndKept(pc.Disk(), "C:\\ProgramData");
  ASSERT_EQ(aside.size(), 1u) << "the link itself, set aside";
  EXPECT_EQ(pc.Disk().Info("C:\\ProgramData\\" + aside[0])->type, platform::FileType::Link);
}

TEST_F(DataFolderTest, AFolderAnotherAccountMadeIsTakenBackAndWhatItPutThereSetAsideUnread) {
  auto own = [&](const std::string& win, uid_t uid) { ASSERT_EQ(::lchown(pc.Host(win).c_str(), uid, uid), 0); };
  pc.Folder(kDir);
  ::chmod(pc.Host(kDir).c_str(), 0777);
  own(kDir, 1000);
  pc.Write(kDir + "\\book.json", "planted rules");
  own(kDir + "\\book.json", 1000);
  pc.Folder("C:\\Users\\ann\\elsewhere");
  pc.Link(kDir + "\\lock.sealed.new", "C:\\Users\\ann\\elsewhere");
  pc.Folder(kDir + "\\update");
  own(kDir + "\\update", 1000);
  pc.Write(kDir + "\\update\\corvane-setup.exe", "planted installer");
  pc.Write(kDir + "\\usage.json", "the service's");  // owned by the system account
  pc.Write(kDir + "\\old.foreign", "set aside before");
  own(kDir + "\\old.foreign", 1000);

  OpenedFiles opened(pc.Disk());
  ASSERT_TRUE(MakeDataDir(opened, security, kDir).has_value());
  EXPECT_TRUE(opened.opened.empty()) << opened.opened.front();
  EXPECT_EQ(*security.Get(kDir), "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  struct stat st;
  ASSERT_EQ(::stat(pc.Host(kDir).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto [aside, kept] = asideAndKept(pc.Disk(), kDir);
  EXPECT_EQ(kept, std::vector<std::string>{"usage.json"});
  EXPECT_EQ(aside.size(), 4u) << "the book, the link, the update folder, and the older one";
  std::multiset<std::string> contents;
  for (const std::string& name : aside) {
    auto info = pc.Disk().Info(kDir + "\\" + name);
    if (info->type == platform::FileType::Regular) contents.insert(hostText(pc, kDir + "\\" + name));
    if (info->type == platform::FileType::Folder)
      contents.insert(hostText(pc, kDir + "\\" + name + "\\corvane-setup.exe"));
    if (info->type == platform::FileType::Link) contents.insert("link");
  }
  EXPECT_EQ(contents, (std::multiset<std::string>{"planted rules", "planted installer", "link", "set aside before"}));
  EXPECT_TRUE(pc.Disk().List("C:\\Users\\ann\\elsewhere")->empty()) << "nothing went through the link";

  // The service writes and reads its own files there again; a second start changes nothing.
  ASSERT_TRUE(files.Write("book.json", "{}", false).has_value());
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, kDir).has_value());
  EXPECT_EQ(asideAndKept(pc.Disk(), kDir).first, aside);
  EXPECT_EQ(*files.Read("book.json", false), "{}");
}

TEST_F(DataFolderTest, CheckDataDirPassesOnlyAFolderOfTheSystemOrTheAdministrators) {
  EXPECT_FALSE(CheckDataDir(pc.Disk(), security, kDir).has_value()) << "missing";
  pc.Folder("C:\\Users\\ann\\elsewhere");
  pc.Link(kDir, "C:\\Users\\ann\\elsewhere");
  EXPECT_NE(CheckDataDir(pc.Disk(), security, kDir).error().What().find("link"), std::string::npos);
  std::filesystem::remove(pc.Host(kDir));
  pc.Folder(kDir);
  ASSERT_EQ(::chown(pc.Host(kDir).c_str(), 1000, 1000), 0);
  EXPECT_NE(CheckDataDir(pc.Disk(), security, kDir).error().What().find("another account"), std::string::npos);
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, kDir).has_value());
  EXPECT_TRUE(CheckDataDir(pc.Disk(), security, kDir).has_value());
}

// The model's security as a service that runs as another account sees it: wine runs services
// as the signed-in account, which owns whatever the service makes.
class RunningAs final : public platform::Security {
 public:
  RunningAs(platform::Security& to, std::string account) : to_(to), account_(std::move(account)) {}
  base::Result<std::string> OwnAccount() const override { return account_; }
  base::Result<std::string> Owner(std::string_view p) const override { return to_.Owner(p); }
  base::Result<std::string> Get(std::string_view p) const override { return to_.Get(p); }
  base::Result<> Set(std::string_view p, std::string_view sddl) override { return to_.Set(p, sddl); }

 private:
  platform::Security& to_;
  std::string account_;
};

TEST_F(DataFolderTest, TheServicesOwnAccountIsTrustedAndNoOtherOne) {
  constexpr uid_t kAnn = 1000, kBob = 1001;
  const std::string ann = "S-1-5-21-0-0-0-1000";
  struct Case {
    std::string runsAs;
    uid_t owner;
    bool trusted;
  } cases[] = {
      {"SY", 0, true}, {"SY", kAnn, false}, {"SY", kBob, false}, {ann, 0, true}, {ann, kAnn, true}, {ann, kBob, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(pc.Host(kDir));
    pc.Folder(kDir);
    ASSERT_EQ(::chown(pc.Host(kDir).c_str(), c.owner, c.owner), 0);
    RunningAs service(security, c.runsAs);
    EXPECT_EQ(CheckDataDir(pc.Disk(), service, kDir).has_value(), c.trusted) << c.runsAs << " " << c.owner;
  }

  // Made by a service that runs as ann: ann's entries are the service's own, bob's are set aside.
  std::filesystem::remove_all(pc.Host(kDir));
  pc.Folder(kDir);
  pc.Write(kDir + "\\book.json", "ann's service wrote it");
  pc.Write(kDir + "\\seen.json", "planted");
  ASSERT_EQ(::chown(pc.Host(kDir + "\\book.json").c_str(), kAnn, kAnn), 0);
  ASSERT_EQ(::chown(pc.Host(kDir + "\\seen.json").c_str(), kBob, kBob), 0);
  RunningAs asAnn(security, ann);
  ASSERT_TRUE(MakeDataDir(pc.Disk(), asAnn, kDir).has_value());
  auto [aside, kept] = asideAndKept(pc.Disk(), kDir);
  EXPECT_EQ(kept, std::vector<std::string>{"book.json"});
  EXPECT_EQ(aside.size(), 1u);
  EXPECT_EQ(*files.Read("book.json", false), "ann's service wrote it");

  // The same folder as the system account's service sees it: ann's entry is not its own.
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, kDir).has_value());
  EXPECT_EQ(asideAndKept(pc.Disk(), kDir).first.size(), 2u);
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

}  // namespace data_folder_test
}  // namespace windows::svc

// The service's saves of the book, the VPN profile and the settings lock, cut off by a power
// failure after each of their steps in turn, on a disk that drops every change not yet
// flushed: after each cut, the record reads back as the old one or the new one, whole, and
// the next save puts the new one in place.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "engine/tunnel/config.h"
#include "platform/model/power_cut_files.h"
#include "windows/rampart/book.h"
#include "windows/rampart/lock.h"
#include "windows/svc/data_folder.h"

namespace windows::svc {
namespace data_folder_power_cut_test {

const std::string kDir = "C:\\ProgramData\\Corvane";

// Sealing as the machine's protection does it, in form only: a sealed file never holds the
// plain bytes, and a blob that lost bytes does not open.
class TestProtect final : public platform::Protect {
 public:
  base::Result<std::string> Seal(std::string_view bytes) const override {
    std::string out = "sealed:" + std::to_string(bytes.size()) + ":";
    for (char c : bytes) out.push_back(static_cast<char>(c ^ 0x5a));
    return out;
  }
  base::Result<std::string> Unseal(std::string_view blob) const override {
    if (!blob.starts_with("sealed:")) return base::Fail("not sealed");
    blob.remove_prefix(7);
    size_t colon = blob.find(':');
    if (colon == std::string_view::npos || std::to_string(blob.size() - colon - 1) != blob.substr(0, colon)) {
      return base::Fail("the blob was cut");
    }
    std::string out;
    for (char c : blob.substr(colon + 1)) out.push_back(static_cast<char>(c ^ 0x5a));
    return out;
  }
};

std::string book(bool vpnOn) {
  rampart::Book b = rampart::NewBook();
  b.vpnOn = vpnOn;
  EXPECT_TRUE(b.Add("firefox", "Firefox", "\\device\\harddiskvolume3\\firefox.exe", "browsers"));
  return b.JSON();
}

std::string lock(std::string_view pin) {
  auto l = rampart::NewLock(pin, rampart::SystemRandom, 1);
  EXPECT_TRUE(l);
  return l->JSON();
}

std::string profile(std::string_view endpoint) {
  return R"({"privateKey":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","addresses":["10.8.0.2/32"],)"
         R"("dns":["10.8.0.1"],"mtu":1420,"serverPublicKey":"HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=",)"
         R"("endpoint":")" +
         std::string(endpoint) + R"(","keepalive":25})";
}

struct Record {
  const char* name;
  bool sealed;
  std::string old, fresh;
  // Whether the service's own reader takes the text.
  std::function<bool(const std::string&)> readable;
};

std::vector<Record> records() {
  return {
      {"book.json", false, book(false), book(true),
       [](const std::string& t) { return rampart::ParseBook(t).has_value(); }},
      {"profile.sealed", true, profile("203.0.113.1:51820"), profile("198.51.100.7:51820"),
       [](const std::string& t) { return engine::tunnel::ParseConfig(t).has_value(); }},
      {"lock.sealed", true, lock("1234"), lock("98765"),
       [](const std::string& t) { return rampart::ParseLock(t, 1).has_value(); }},
  };
}

// A data folder on the disk, with the old record on the disk unless there is none yet.
std::unique_ptr<platform::model::PowerCutFiles> dataFolder(const Record& r, bool withOld, const TestProtect& p) {
  auto disk = std::make_unique<platform::model::PowerCutFiles>();
  EXPECT_TRUE(disk->MakeFolders(kDir, platform::Access::Owner));
  if (withOld) {
    EXPECT_TRUE(DataFiles(kDir, *disk, p).Write(r.name, r.old, r.sealed));
  }
  return std::move(disk->AfterCut().back());
}

TEST(DataFolderPowerCut, EverySaveLeavesTheOldRecordOrTheNewOneWholeAfterACutAtAnyStep) {
  TestProtect protect;
  size_t cutsTried = 0, disksRead = 0;
  for (const Record& r : records()) {
    for (bool withOld : {true, false}) {
      SCOPED_TRACE(std::string(r.name) + (withOld ? " over the old one" : " for the first time"));
      std::set<std::string> seen;
      size_t cut = 0;
      for (;; ++cut) {
        auto disk = dataFolder(r, withOld, protect);
        disk->CutAfter(cut);
        auto saved = DataFiles(kDir, *disk, protect).Write(r.name, r.fresh, r.sealed);
        bool ranThrough = !disk->PowerLost();
        EXPECT_EQ(saved.has_value(), ranThrough);
        for (const auto& after : disk->AfterCut()) {
          ++disksRead;
          DataFiles restarted(kDir, *after, protect);
          auto text = restarted.Read(r.name, r.sealed);
          if (!text) {
            // Only a record that never was may be missing, and then it is missing, not broken.
            EXPECT_FALSE(withOld) << "cut after " << cut << ": " << text.error().Message();
            EXPECT_TRUE(text.error().IsNotFound()) << text.error().Message();
            seen.insert("(none)");
          } else {
            EXPECT_TRUE(*text == r.old || *text == r.fresh) << "cut after " << cut << ": " << *text;
            EXPECT_TRUE(r.readable(*text)) << "cut after " << cut;
            if (ranThrough) {
              EXPECT_EQ(*text, r.fresh) << "a save that returned must survive a cut";
            }
            seen.insert(*text == r.fresh ? "new" : "old");
          }
          // The next run saves over whatever the cut left, a stale ".new" file too.
          ASSERT_TRUE(restarted.Write(r.name, r.fresh, r.sealed));
          EXPECT_EQ(restarted.Read(r.name, r.sealed).value_or(""), r.fresh);
        }
        if (ranThrough) break;
      }
      cutsTried += cut;
      EXPECT_EQ(cut, 4u) << "the new file written, flushed, renamed, the rename flushed";
      EXPECT_EQ(seen, (std::set<std::string>{withOld ? "old" : "(none)", "new"}));
    }
  }
  EXPECT_EQ(cutsTried, 24u);
  RecordProperty("cuts", static_cast<int>(cutsTried));
  RecordProperty("disks", static_cast<int>(disksRead));
}

// The book's save keeps the file it replaces as book.json.bak. Cut after each step, from a
// first save to one over a book and its copy: what a restart reads first (book.json, else its
// copy) is whole, reads as a book, and is the newest book saved: the old one until the save
// returned, the new one once it did.
TEST(DataFolderPowerCut, TheBookOrItsKeptCopyIsWholeAndTheNewestAfterACutAtAnyStep) {
  TestProtect protect;
  const std::vector<std::string> books = {book(false), book(true), rampart::NewBook().JSON()};
  size_t cutsTried = 0, disksRead = 0;
  for (size_t before = 0; before < books.size(); ++before) {
    SCOPED_TRACE(std::to_string(before) + " saves before");
    const std::string& fresh = books[before];
    for (size_t cut = 0;; ++cut) {
      auto disk = std::make_unique<platform::model::PowerCutFiles>();
      ASSERT_TRUE(disk->MakeFolders(kDir, platform::Access::Owner));
      for (size_t i = 0; i < before; ++i) {
        ASSERT_TRUE(DataFiles(kDir, *disk, protect).WriteKeeping("book.json", books[i], "book.json.bak"));
      }
      disk = std::move(disk->AfterCut().back());
      disk->CutAfter(cut);
      auto saved = DataFiles(kDir, *disk, protect).WriteKeeping("book.json", fresh, "book.json.bak");
      bool ranThrough = !disk->PowerLost();
      EXPECT_EQ(saved.has_value(), ranThrough);
      for (const auto& after : disk->AfterCut()) {
        ++disksRead;
        DataFiles restarted(kDir, *after, protect);
        auto text = restarted.Read("book.json", false);
        if (!text) text = restarted.Read("book.json.bak", false);
        if (before == 0 && !text) {
          EXPECT_FALSE(ranThrough) << "a first save that returned must survive a cut";
          continue;
        }
        ASSERT_TRUE(text) << "cut after " << cut << ": neither the book nor its copy";
        EXPECT_TRUE(rampart::ParseBook(*text)) << "cut after " << cut;
        if (ranThrough) {
          EXPECT_EQ(*text, fresh) << "a save that returned must survive a cut";
        } else if (before > 0) {
          EXPECT_TRUE(*text == books[before - 1] || *text == fresh) << "cut after " << cut << ": " << *text;
        }
      }
      if (ranThrough) break;
      ++cutsTried;
    }
  }
  EXPECT_EQ(cutsTried, 14u) << "4 steps for a first save, then 5: the old book's rename is one more";
  RecordProperty("cuts", static_cast<int>(cutsTried));
  RecordProperty("disks", static_cast<int>(disksRead));
}
}  // namespace data_folder_power_cut_test
}  // namespace windows::svc

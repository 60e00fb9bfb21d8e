#include "windows/clean/run_box.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/model/registry.h"
#include "platform/test_pc.h"

namespace windows::clean {
namespace run_box_test {

using platform::Hive;
using platform::testing::TestPc;

const std::string kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU";

// Passes everything on, but refuses to delete one value.
class Stubborn final : public platform::Registry {
 public:
  Stubborn(platform::Registry& inner, std::string refused) : inner_(inner), refused_(std::move(refused)) {}
  base::Result<std::vector<std::string>> SubKeys(Hive h, std::string_view k) const override {
    return inner_.SubKeys(h, k);
  }
  base::Result<std::vector<std::string>> ValueNames(Hive h, std::string_view k) const override {
    return inner_.ValueNames(h, k);
  }
  base::Result<std::string> GetText(Hive h, std::string_view k, std::string_view n) const override {
    return inner_.GetText(h, k, n);
  }
  base::Result<std::vector<uint8_t>> GetBinary(Hive h, std::string_view k, std::string_view n) const override {
    return inner_.GetBinary(h, k, n);
  }
  base::Result<uint64_t> GetNumber(Hive h, std::string_view k, std::string_view n) const override {
    return inner_.GetNumber(h, k, n);
  }
  base::Result<> SetText(Hive h, std::string_view k, std::string_view n, std::string_view t, bool e) override {
    return inner_.SetText(h, k, n, t, e);
  }
  base::Result<> SetBinary(Hive h, std::string_view k, std::string_view n, const std::vector<uint8_t>& b) override {
    return inner_.SetBinary(h, k, n, b);
  }
  base::Result<> SetNumber(Hive h, std::string_view k, std::string_view n, uint32_t v) override {
    return inner_.SetNumber(h, k, n, v);
  }
  base::Result<> DeleteValue(Hive h, std::string_view k, std::string_view n) override {
    if (n == refused_) return base::Fail("access denied");
    return inner_.DeleteValue(h, k, n);
  }
  base::Result<> DeleteKey(Hive h, std::string_view k) override { return inner_.DeleteKey(h, k); }

 private:
  platform::Registry& inner_;
  std::string refused_;
};

class RunBoxTest : public ::testing::Test {
 protected:
  RunBoxTest() : registry(t.Pc(), false) {}
  void typed() {
    // Explorer's own layout: one letter per entry, each ending in \1, and the order list.
    for (auto [name, text] :
         std::initializer_list<std::pair<const char*, const char*>>{{"a", "cmd\\1"},
                                                                    {"b", "notepad C:\\notes\\todo.txt\\1"},
                                                                    {"c", "regedit"},
                                                                    {"d", "\\\\server\\share\\1\\1"},
                                                                    {"MRUList", "dbca"}}) {
      ASSERT_TRUE(registry.SetText(Hive::CurrentUser, kKey, name, text).has_value());
    }
    ASSERT_TRUE(registry.SetNumber(Hive::CurrentUser, kKey, "e", 7).has_value());  // not text: skipped
  }
  Machine machine(platform::Registry* r) {
    Machine m;
    m.registry = r;
    return m;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  TestPc t;
  platform::model::ModelRegistry registry;
  const std::vector<std::string> kEntries{"\\\\server\\share\\1", "cmd", "notepad C:\\notes\\todo.txt", "regedit"};
};

TEST_F(RunBoxTest, ReadsTheEntriesWithoutTheirMark) {
  typed();
  auto answer = RunBox(machine(&registry), false);
  EXPECT_EQ(sorted(answer.entries), kEntries);
  EXPECT_FALSE(answer.error.has_value());
  EXPECT_EQ(registry.ValueNames(Hive::CurrentUser, kKey)->size(), 6u);  // reading deletes nothing
}

TEST_F(RunBoxTest, DeletingRemovesEveryValueAndTheOrderList) {
  typed();
  auto answer = RunBox(machine(&registry), true);
  EXPECT_EQ(sorted(answer.entries), kEntries);
  EXPECT_FALSE(answer.error.has_value());
  EXPECT_TRUE(registry.ValueNames(Hive::CurrentUser, kKey)->empty());
  EXPECT_TRUE(RunBox(machine(&registry), false).entries.empty());
}

TEST_F(RunBoxTest, AValueThatWillNotGoIsReportedAndTheRestGo) {
  typed();
  Stubborn stubborn(registry, "b");
  auto answer = RunBox(machine(&stubborn), true);
  ASSERT_TRUE(answer.error.has_value());
  EXPECT_EQ(*registry.ValueNames(Hive::CurrentUser, kKey), std::vector<std::string>{"b"});
  // A clean of the kind then counts the entries as left.
  auto items = User(machine(&stubborn), true, {"runbox"}, {}, nullptr, {});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Left, 1);
  EXPECT_EQ(items[0].Files, 0);
}

TEST_F(RunBoxTest, NoHistoryIsNoEntriesAndNoError) {
  for (bool del : {false, true}) {
    auto answer = RunBox(machine(&registry), del);
    EXPECT_TRUE(answer.entries.empty());
    EXPECT_FALSE(answer.error.has_value());
  }
  EXPECT_TRUE(RunBox(machine(nullptr), true).entries.empty());
}

}  // namespace run_box_test
}  // namespace windows::clean

#include "windows/clean/bin.h"

#include <gtest/gtest.h>

#include "platform/model/recycle_bin.h"
#include "platform/test_pc.h"

namespace windows::clean {
namespace bin_test {

using namespace std::string_literals;
using platform::testing::TestPc;

// A shell that answers as told and moves nothing.
class ToldBin final : public platform::RecycleBin {
 public:
  base::Result<> recycled;
  base::Result<platform::BinSize> size = platform::BinSize{};
  base::Result<> emptied;

  base::Result<> Recycle(std::string_view) override { return recycled; }
  base::Result<platform::BinSize> Size() const override { return size; }
  base::Result<std::vector<platform::BinItem>> Items() const override { return std::vector<platform::BinItem>{}; }
  base::Result<> Restore(std::string_view) override { return {}; }
  base::Result<> Empty() override { return emptied; }
};

TEST(Recycle, SucceedsOnlyWhenThePathIsGone) {
  TestPc t;
  base::FakeClock clock;
  platform::model::ModelRecycleBin model(t.Pc(), clock);
  ToldBin liar;  // reports success, leaves the path
  ToldBin refusing;
  refusing.recycled = base::Fail("access denied");
  const std::string kFile = "C:\\Users\\Ann\\Downloads\\old.zip";
  const std::string kLink = "C:\\Users\\Ann\\Downloads\\link";

  const std::string kNotMoved = "the file could not be moved to the recycle bin";
  struct Case {
    platform::RecycleBin* bin;
    std::string path;
    std::string error;  // empty: moved
  } cases[] = {
      {&liar, kFile, kNotMoved},
      {&refusing, kFile, kNotMoved},
      {&model, kFile + "\0.txt"s, "the path holds a NUL character"},
      {&liar, kLink, kNotMoved},  // a link to nothing is still there
      {&model, kFile, ""},
      {&model, kFile, kNotMoved},  // already gone: the shell refuses
  };
  t.Write(kFile, 10);
  t.Link(kLink, "C:\\nowhere");
  for (const auto& c : cases) {
    auto moved = Recycle(*c.bin, t.Disk(), c.path);
    EXPECT_EQ(moved ? std::string() : moved.error().What(), c.error) << c.path;
  }
  EXPECT_EQ(model.Size()->items, 1);
  EXPECT_TRUE(t.Exists(kLink));
}

TEST(BinSize, GivesNothingWhenTheShellCannotTell) {
  ToldBin bin;
  struct Case {
    base::Result<platform::BinSize> size;
    int64_t bytes, items;
  } cases[] = {
      {platform::BinSize{4096, 3}, 4096, 3},
      {platform::BinSize{-1, 3}, 0, 0},
      {platform::BinSize{4096, -3}, 0, 0},
      {base::Fail("no bin"), 0, 0},
  };
  for (const auto& c : cases) {
    bin.size = c.size;
    BinCount count = BinSize(bin);
    EXPECT_EQ(count.bytes, c.bytes);
    EXPECT_EQ(count.items, c.items);
  }
  bin.emptied = base::Fail("busy");
  EXPECT_EQ(BinEmpty(bin).error().What(), "the recycle bin could not be emptied");
}

}  // namespace bin_test
}  // namespace windows::clean

#include "windows/desk/operations.h"

#include <gtest/gtest.h>

#include <set>

#include "windows/core/core.h"

namespace windows::desk {
namespace operations_test {

// A name misspelt here would be forwarded with the usual wait, or answered by nobody: each line
// is either answered in the window or an operation of the service's own table.
TEST(DeskOps, EachNameIsAnsweredHereOrIsTheServicesOwn) {
  std::set<std::string_view> seen;
  size_t local = 0;
  for (const DeskOp& op : DeskOps()) {
    EXPECT_TRUE(seen.insert(op.name).second) << op.name << " is in the table twice";
    EXPECT_EQ(FindDeskOp(op.name), &op) << op.name;
    if (op.local != nullptr) {
      ++local;
      EXPECT_EQ(op.patience, kUsualPatience) << op.name << " is answered here and forwarded by nothing";
      continue;
    }
    EXPECT_NE(core::Core::FindOperation(op.name), nullptr) << op.name << " is not an operation of the service";
    EXPECT_GT(op.patience, kUsualPatience) << op.name << " waits no longer than any other operation";
    EXPECT_FALSE(op.why.empty()) << op.name << " waits longer without a reason";
  }
  EXPECT_EQ(local, 20u);
  EXPECT_EQ(FindDeskOp("state"), nullptr);
  EXPECT_EQ(FindDeskOp("Update"), nullptr);
}

}  // namespace operations_test
}  // namespace windows::desk

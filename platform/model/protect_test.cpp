#include "platform/model/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/posix/test_pc.h"

namespace platform::model {
namespace protect_test {

TEST(ModelProtect, SealsUnderAMachineKeyOnlyRootCanRead) {
  posix::TestPc t;
  ModelProtect protect(t.Pc());
  auto blob = protect.Seal("the saved profile");
  ASSERT_TRUE(blob.has_value()) << blob.error().What();
  EXPECT_EQ(blob->find("saved profile"), std::string::npos);
  EXPECT_NE(*protect.Seal("the saved profile"), *blob) << "each seal takes a fresh nonce";
  EXPECT_EQ(*ModelProtect(t.Pc()).Unseal(*blob), "the saved profile");

  struct stat st;
  ASSERT_EQ(::stat(t.Pc().StatePath("protect/machine.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat(t.Pc().StatePath("protect").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ModelProtect, RefusesChangedCutOrForeignBlobs) {
  posix::TestPc t, other;
  ModelProtect protect(t.Pc());
  std::string blob = *protect.Seal("x");
  std::string changed = blob;
  changed.back() = static_cast<char>(changed.back() ^ 0x80);
  for (const auto& bad : {changed, blob.substr(0, blob.size() - 1), std::string("CVDP"), std::string("junk"),
                          *ModelProtect(other.Pc()).Seal("x")}) {
    auto r = protect.Unseal(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().What(), "protect: the data is invalid");
  }
  posix::TestPc fresh;
  EXPECT_FALSE(ModelProtect(fresh.Pc()).Unseal(blob).has_value());
}

}  // namespace protect_test
}  // namespace platform::model

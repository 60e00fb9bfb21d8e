#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Error, WrapPrintsPrefixThenCause) {
  Error e = Wrap("layer", Wrap("provider", Error("access denied")));
  EXPECT_EQ(e.What(), "layer: provider: access denied");
  EXPECT_EQ(e.Message(), "layer");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->What(), "provider: access denied");
}

TEST(Error, NotFoundKindSurvivesWrapping) {
  EXPECT_TRUE(Wrap("read book.json", NotFound("no such file")).IsNotFound());
  EXPECT_FALSE(Wrap("read book.json", Error("disk full")).IsNotFound());
}

TEST(Error, ResultCarriesError) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail("bad input");
    return 7;
  };
  EXPECT_EQ(f(true).value(), 7);
  EXPECT_EQ(f(false).error().What(), "bad input");
}

}  // namespace
}  // namespace base

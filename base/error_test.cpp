#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace error_test {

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

TEST(Error, EachKindSurvivesWrappingAndOnlyItsPredicateAnswers) {
  struct Case {
    Error error;
    ErrorKind kind;
  };
  const Case cases[] = {
      {Error("disk full"), ErrorKind::Other},
      {NotFound("no such file"), ErrorKind::NotFound},
      {WrongType("not a number"), ErrorKind::WrongType},
      {TimedOut("tcp: read: timed out"), ErrorKind::TimedOut},
      {Closed("use of a closed connection"), ErrorKind::Closed},
      {Refused("connection refused"), ErrorKind::Refused},
      {Reset("connection reset"), ErrorKind::Reset},
      {AccessDenied("access denied"), ErrorKind::AccessDenied},
      {EndOfStream("end of stream"), ErrorKind::EndOfStream},
      {UnexpectedEnd("unexpected end of stream"), ErrorKind::UnexpectedEnd},
      {Damaged("a key is damaged"), ErrorKind::Damaged},
      {NotInstalled("the driver is not available"), ErrorKind::NotInstalled},
      {Unavailable("the service is not running"), ErrorKind::Unavailable},
  };
  for (const auto& c : cases) {
    Error e = Wrap("outer", Wrap("inner", c.error));
    EXPECT_EQ(e.Kind(), c.kind) << e.What();
    EXPECT_EQ(e.IsNotFound(), c.kind == ErrorKind::NotFound) << e.What();
    EXPECT_EQ(e.IsWrongType(), c.kind == ErrorKind::WrongType) << e.What();
    EXPECT_EQ(e.IsTimeout(), c.kind == ErrorKind::TimedOut) << e.What();
    EXPECT_EQ(e.IsClosed(), c.kind == ErrorKind::Closed) << e.What();
    EXPECT_EQ(e.IsRefused(), c.kind == ErrorKind::Refused) << e.What();
    EXPECT_EQ(e.IsReset(), c.kind == ErrorKind::Reset) << e.What();
    EXPECT_EQ(e.IsAccessDenied(), c.kind == ErrorKind::AccessDenied) << e.What();
    EXPECT_EQ(e.IsEndOfStream(), c.kind == ErrorKind::EndOfStream) << e.What();
    EXPECT_EQ(e.IsUnexpectedEnd(), c.kind == ErrorKind::UnexpectedEnd) << e.What();
    EXPECT_EQ(e.IsDamaged(), c.kind == ErrorKind::Damaged) << e.What();
    EXPECT_EQ(e.IsNotInstalled(), c.kind == ErrorKind::NotInstalled) << e.What();
    EXPECT_EQ(e.IsUnavailable(), c.kind == ErrorKind::Unavailable) << e.What();
  }
}

// The field a reader's error is about is carried beside the message, which may quote what was
// read: the outermost field named wins, and a plain prefix that reads like a key is no field.
TEST(Error, TheFieldTravelsBesideTheMessage) {
  struct Case {
    Error error;
    std::string_view field;
    std::string what;
  };
  const Case cases[] = {
      {Error("want a whole number"), "", "want a whole number"},
      {WrapField("mtu", Error("want a whole number")), "mtu", "mtu: want a whole number"},
      {Wrap("VPN profile", WrapField("mtu", Error("x"))), "mtu", "VPN profile: mtu: x"},
      {WrapField("peers", WrapField("endpoint", Error("x"))), "peers", "peers: endpoint: x"},
      {Wrap("mtu", Error("x")), "", "mtu: x"},
      {WrapField("", Error("x")), "", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.Field(), c.field) << c.what;
    EXPECT_EQ(c.error.What(), c.what);
  }
  EXPECT_TRUE(WrapField("mtu", TimedOut("late")).IsTimeout());
}

TEST(Error, TheMessageNeverDecidesTheKind) {
  EXPECT_FALSE(Error("timed out").IsTimeout());
  EXPECT_FALSE(Wrap("dial", Error("use of a closed connection")).IsClosed());
}

TEST(Error, ResultCarriesError) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail("bad input");
    return 7;
  };
  EXPECT_EQ(f(true).value(), 7);
  EXPECT_EQ(f(false).error().What(), "bad input");
}

}  // namespace error_test
}  // namespace base

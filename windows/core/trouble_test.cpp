#include "windows/core/trouble.h"

#include <gtest/gtest.h>

#include <cctype>

namespace windows::core {
namespace trouble_test {

// Whatever fails and however it fails, the user reads a sentence of ours: it starts with a
// capital, never carries the error's own text, and ends with a full stop, except the one the
// page carries on.
TEST(Trouble, EveryFailureReadsAsASentenceWithoutTheErrorsText) {
  const Trouble places[] = {Trouble::Firewall, Trouble::Vpn,  Trouble::Count, Trouble::Stops,
                            Trouble::Browsers, Trouble::Rest, Trouble::Book};
  const base::ErrorKind kinds[] = {base::ErrorKind::Other,        base::ErrorKind::NotFound,
                                   base::ErrorKind::WrongType,    base::ErrorKind::TimedOut,
                                   base::ErrorKind::Closed,       base::ErrorKind::Refused,
                                   base::ErrorKind::AccessDenied, base::ErrorKind::EndOfStream,
                                   base::ErrorKind::UnexpectedEnd};
  for (Trouble where : places) {
    for (base::ErrorKind kind : kinds) {
      base::Error error = base::Wrap("layer", base::Error("the cause: zz", kind));
      std::string said = TroubleSentence(where, error);
      SCOPED_TRACE(said);
      ASSERT_FALSE(said.empty());
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(said.front())));
      EXPECT_EQ(said.find("zz"), std::string::npos);
      EXPECT_EQ(said.find("layer"), std::string::npos);
      EXPECT_EQ(said.ends_with('.'), where != Trouble::Stops);
      EXPECT_EQ(TroubleDetail(where, error).Kind(), kind) << "the record keeps the kind and the text";
      EXPECT_TRUE(TroubleDetail(where, error).What().ends_with("layer: the cause: zz"));
    }
  }
}

}  // namespace trouble_test
}  // namespace windows::core

#include "windows/core/trouble.h"

#include <gtest/gtest.h>

#include <cctype>

namespace windows::core {
namespace trouble_test {

// Whatever fails and however it fails, the user reads a sentence of ours: it starts with a
// capital, never carries the error's own text, and ends with a full stop.
TEST(Trouble, EveryFailureReadsAsASentenceWithoutTheErrorsText) {
  const Trouble places[] = {Trouble::Firewall, Trouble::Vpn,  Trouble::Count, Trouble::Stops,
                            Trouble::Browsers, Trouble::Rest, Trouble::Book,  Trouble::Save};
  const base::ErrorKind kinds[] = {
      base::ErrorKind::Other,        base::ErrorKind::NotFound,    base::ErrorKind::WrongType,
      base::ErrorKind::TimedOut,     base::ErrorKind::Closed,      base::ErrorKind::Refused,
      base::ErrorKind::AccessDenied, base::ErrorKind::EndOfStream, base::ErrorKind::UnexpectedEnd,
      base::ErrorKind::Damaged,      base::ErrorKind::NotInstalled};
  for (Trouble where : places) {
    for (base::ErrorKind kind : kinds) {
      base::Error error = base::Wrap("layer", base::Error("the cause: zz", kind));
      std::string said = TroubleSentence(where, error);
      SCOPED_TRACE(said);
      ASSERT_FALSE(said.empty());
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(said.front())));
      EXPECT_EQ(said.find("zz"), std::string::npos);
      EXPECT_EQ(said.find("layer"), std::string::npos);
      EXPECT_TRUE(said.ends_with('.'));
      EXPECT_EQ(TroubleDetail(where, error).Kind(), kind) << "the record keeps the kind and the text";
      EXPECT_TRUE(TroubleDetail(where, error).What().ends_with("layer: the cause: zz"));
    }
  }
}

// Each kind that reaches the VPN's bring-up, the data-use trace and the stopped connections gets
// the sentence that names it and the step that helps: a damaged profile a new invite, a missing
// driver a new install, a refusal the restart and install, a passing failure the retry.
TEST(Trouble, EachKindGetsTheSentenceThatHelps) {
  using K = base::ErrorKind;
  const std::string tryAgain =
      "The VPN could not start. Corvane tries again every half minute; if this stays, "
      "restart the PC.";
  const std::string newInvite =
      "The VPN profile on this PC is damaged, so the VPN cannot start. Ask the admin for "
      "a new invite and add this PC with it.";
  const std::string countAgain =
      "Windows could not count data per program, so Data use is not up to date. Restart "
      "the PC to count again.";
  struct Case {
    Trouble where;
    base::Error error;
    std::string said;
  };
  const Case cases[] = {
      {Trouble::Vpn, base::Damaged("a key in the VPN profile is damaged"), newInvite},
      {Trouble::Vpn, base::Wrap("profile", base::Damaged("a key in the VPN profile is damaged")), newInvite},
      {Trouble::Vpn, base::Damaged("the server address in the VPN profile is damaged"), newInvite},
      {Trouble::Vpn, base::NotInstalled("the WireGuard driver is not available (wireguard.dll: not found)"),
       "The VPN cannot start because the WireGuard driver (wireguard.dll) is missing from Corvane's folder. Install "
       "Corvane again to put it back."},
      {Trouble::Vpn, base::Wrap("the driver refused the profile", base::AccessDenied("access is denied")),
       "Windows did not let Corvane start the VPN. Restart the PC; if this stays, install Corvane again."},
      {Trouble::Vpn, base::Wrap("the tunnel could not be switched on", base::Error("refused")), tryAgain},
      {Trouble::Vpn, base::TimedOut("the relay did not answer"), tryAgain},
      // Words alone never choose: a passing failure that says "damaged" is still retried.
      {Trouble::Vpn, base::Error("a key in the VPN profile is damaged"), tryAgain},
      {Trouble::Count, base::Error("tracing could not start (access is denied)", K::AccessDenied),
       "Windows did not let Corvane count data per program. Restart the PC; if this stays, install Corvane again."},
      {Trouble::Count, base::Error("tracing could not start (no more room)"), countAgain},
      {Trouble::Count, base::Error("the reports stopped (the trace was stopped)"), countAgain},
      {Trouble::Stops, base::Wrap("filtering", base::Closed("the engine is not running")),
       "Windows does not report stopped connections because its filtering service is not running."},
      {Trouble::Stops, base::AccessDenied("access is denied"),
       "Windows does not let Corvane read the stopped connections."},
      {Trouble::Stops, base::Error("the drop events could not be read"),
       "Windows does not report stopped connections."},
  };
  for (const auto& c : cases) EXPECT_EQ(TroubleSentence(c.where, c.error), c.said) << c.error.What();
}

}  // namespace trouble_test
}  // namespace windows::core

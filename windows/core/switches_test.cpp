/*
 * Drives the core's switch operations through Handle, using requests built by op, against a
 * TestHost whose fakes record what the core did. Each test starts a core, with or without a sealed
 * profile whose flags make the PC bare, only named, a member or an admin. It then checks the
 * reply's words, the book, the stored files, the journal of link calls or the filters the wall
 * laid. A test that needs a second kind of PC swaps in a fresh TestHost before starting again,
 * because start reads the profile from t.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace switches_test {

using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

// Fills only the fields the switch operations read. on defaults to false, so op("leave") or
// op("speed") sends an off switch with empty text and id.
Request op(std::string name, bool on = false, std::string text = {}, std::string id = {}) {
  Request r;
  r.Op = std::move(name);
  r.On = on;
  r.Text = std::move(text);
  r.ID = std::move(id);
  return r;
}

struct SwitchTest : ::testing::Test {
  // Without flags no profile file is stored, so the core starts bare. With flags, the profile
  // lists two endpoints and the flags are spliced into its JSON object. The Host comes from t, so
  // the fakes the test inspects later are the ones the core uses.
  std::unique_ptr<Core> start(std::string_view flags = "") {
    if (!flags.empty()) {
      t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820", "198.51.100.7:51820"}, flags), true);
    }
    return Core::New(t.Make());
  }
  TestHost t;
};

TEST_F(SwitchTest, FirewallOffIsRefusedUnderBlockEverythingAndOnAManagedPC) {
  auto core = start();
  // The order matters: firewall off is refused while blockAll is on and leaves off false, and the
  // same request succeeds once blockAll is switched off.
  core->Handle(op("blockAll", true));
  EXPECT_EQ(core->Handle(op("firewall", false)).Words, "Block everything is on. Turn that off first.");
  EXPECT_FALSE(core->book().off);
  core->Handle(op("blockAll", false));
  Reply off = core->Handle(op("firewall", false));
  EXPECT_TRUE(off.OK);
  EXPECT_EQ(off.Words, "The firewall is off. Every program may use the network until you switch it on again.");
  EXPECT_TRUE(core->book().off);

  TestHost fresh;
  // After the swap, t holds new fakes and a new clock, while the first core keeps the shared fakes
  // it was given.
  std::swap(t, fresh);
  // A profile that only names the PC, neither admin nor member, gets the admin-only answer.
  auto managed = start(R"("name":"pc1")");
  EXPECT_EQ(managed->Handle(op("firewall", false)).Words, "Only the admin can change the rules on this PC.");
}

TEST_F(SwitchTest, VpnNeedsAProfileAndAnswersTheBringUpError) {
  auto bare = start();
  // Without a profile, vpn on is refused and vpnOn stays false, yet vpn off still answers OK.
  EXPECT_EQ(bare->Handle(op("vpn", true)).Words, "Add this PC with an invite from the admin first.");
  EXPECT_FALSE(bare->book().vpnOn);
  Reply off = bare->Handle(op("vpn", false));
  EXPECT_TRUE(off.OK);
  EXPECT_EQ(off.Words, "The VPN is off.");

  TestHost fresh;
  std::swap(t, fresh);
  // With failUp set, RecordingLink::Up fails: the reply is not OK and the fault is recorded with a
  // "vpn start:" prefix, but vpnOn stays saved as true.
  t.link->failUp = "no adapter";
  auto core = start(R"("name":"pc1","member":true)");
  Reply on = core->Handle(op("vpn", true));
  EXPECT_FALSE(on.OK);
  EXPECT_EQ(on.Words, "The VPN could not start. Corvane tries again every half minute; if this stays, restart the PC.");
  EXPECT_THAT(t.faults, ::testing::ElementsAre("vpn start: no adapter"));
  EXPECT_TRUE(core->book().vpnOn) << "the switch stays saved and the tick retries";
}

TEST_F(SwitchTest, ServerMustBeInTheProfile) {
  auto core = start(R"("name":"pc1","admin":true)");
  core->Handle(op("vpn", true));
  // Clears the calls the vpn switch made, so the next Take holds only what the server request
  // caused.
  t.journal->Take();
  // An address that is not among the profile's endpoints is refused before the link is touched.
  EXPECT_EQ(core->Handle(op("server", false, "192.0.2.9:51820")).Words, "This server is not in the profile.");
  EXPECT_TRUE(t.journal->Take().empty()) << "the tunnel is untouched";
  EXPECT_EQ(core->Handle(op("server", false, "198.51.100.7:51820")).Words, "Server changed.");
  EXPECT_THAT(t.journal->Take(), ::testing::Contains("Up 198.51.100.7:51820"));
}

TEST_F(SwitchTest, LeaveOnlyOnTheAdminsPC) {
  auto member = start(R"("name":"pc1","member":true)");
  EXPECT_THAT(member->Handle(op("leave")).Words,
              ::testing::StartsWith("Only the admin can take this PC out of the company list."));
  TestHost fresh;
  std::swap(t, fresh);
  auto admin = start(R"("name":"pc1","admin":true)");
  // A fleet pin set beforehand must be empty after leave, showing that the fleet state goes with
  // the profile.
  admin->book().fleetPin = "pin";
  Reply done = admin->Handle(op("leave"));
  EXPECT_EQ(done.Words, "This PC's VPN profile was deleted. Ask the admin to remove the PC from the list too.");
  EXPECT_FALSE(admin->profile().has_value());
  EXPECT_TRUE(admin->book().fleetPin.empty());
  EXPECT_FALSE(t.files->Get("profile.sealed").has_value());
}

TEST_F(SwitchTest, ALeaveWhoseFileStaysIsNotReportedDone) {
  auto admin = start(R"("name":"pc1","admin":true)");
  // An unwritable profile file makes FileStore::Remove fail, so leave answers not OK and the
  // loaded profile stays.
  t.files->unwritable.insert("profile.sealed");
  EXPECT_FALSE(admin->Handle(op("leave")).OK);
  EXPECT_TRUE(admin->profile().has_value());
}

TEST_F(SwitchTest, HoldsAndTheUpdatesWindow) {
  auto core = start();
  // "printer" is not one of the five kinds, so nothing is held.
  EXPECT_EQ(core->Handle(op("updateHold", true, "", "printer")).Words, "There is no such kind of updates.");
  core->Handle(op("updateHold", true, "", "store"));
  base::Time first = core->book().held.at("store");
  // The hour between the two holds shows that "all" does not renew the time of a kind that is
  // already held.
  t.clock->Advance(base::hours(1));
  core->Handle(op("updateHold", true, "", "all"));
  EXPECT_EQ(core->book().held.size(), 5u);
  EXPECT_EQ(core->book().held.at("store"), first) << "a held kind keeps its first time";
  Reply open = core->Handle(op("updatesOpen", true));
  EXPECT_TRUE(open.OK);
  EXPECT_THAT(open.Words, ::testing::StartsWith("Updates are let through until "));
  // The clock has not moved since the hold, so the window ends six hours after its current time.
  EXPECT_EQ(core->book().updatesUntil, t.clock->Now() + base::hours(6));
  core->Handle(op("updateHold", false, "", "all"));
  core->Handle(op("updatesOpen", false));
  // With every hold released, there is nothing to let through and opening the window is refused.
  EXPECT_EQ(core->Handle(op("updatesOpen", true)).Words, "No updates are held, so there is nothing to let through.");
}

TEST_F(SwitchTest, SeaEndsAPauseAndSpeedNeedsTheTunnel) {
  auto core = start();
  core->book().pausedUntil = t.clock->Now() + base::minutes(30);
  core->Handle(op("sea", true));
  EXPECT_TRUE(core->book().pausedUntil.IsZero());
  EXPECT_EQ(core->Handle(op("speed")).Words,
            "Turn the VPN on first. The speed test measures the link through the tunnel.");
}

TEST_F(SwitchTest, SpeedTestGivesTheAnswerAndDials) {
  auto core = start(R"("name":"pc1","member":true)");
  core->Handle(op("vpn", true));
  // A fresh handshake on the link comes before the speed request, which is refused without the
  // tunnel.
  t.link->status.Handshake = t.clock->Now();
  t.asker->speedTest = [](std::string_view) { return std::string(R"({"ok":true,"down_kbit":8000,"up_kbit":800})"); };
  Reply r = core->Handle(op("speed"));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Speed, R"({"ok":true,"down_kbit":8000,"up_kbit":800})");
  // Each kbit value is multiplied by 125 before it becomes a dial: 8000 down gives 1,000,000 bytes
  // per second and 800 up gives 100,000.
  EXPECT_EQ(r.Dials.size(), 2u);
  t.asker->speedTest = [](std::string_view) { return std::string(R"({"ok":false,"error":"busy"})"); };
  // With ok false the dials stay empty, though Speed still carries the raw answer text.
  EXPECT_TRUE(core->Handle(op("speed")).Dials.empty());
}

// At sea only what is on the list keeps its permit. A known program the rules have no line for
// (as after following an admin's rules that never named it) counts as the other group: it is
// not waved through while that group is off the list, even with new programs allowed.
TEST_F(SwitchTest, AtSeaAProgramTheRulesDoNotNameGoesWithTheOtherGroup) {
  const std::string listed = "\\device\\harddiskvolume3\\apps\\mail.exe";
  const std::string loose = "\\device\\harddiskvolume3\\apps\\tool.exe";
  auto core = start();
  rampart::Book& b = core->book();
  ASSERT_TRUE(b.Add("win:mail.exe", "mail.exe", listed, "work"));
  ASSERT_TRUE(b.Add("win:tool.exe", "tool.exe", loose, "work"));
  // Dropping tool.exe's rule line leaves a known program that the rules do not name.
  b.rules.apps.erase("win:tool.exe");
  // Allowing new programs makes the rules' fallback permit tool.exe while the PC is not at sea.
  b.rules.newAppAllowed = true;
  // Looks only at the filters from the wall's last successful Apply.
  auto permits = [&](const std::string& path) {
    return std::any_of(t.wall->laid.begin(), t.wall->laid.end(),
                       [&](const rampart::Filter& f) { return f.App == path && f.Permit; });
  };
  core->Handle(Request{.Op = "seaList", .ID = "win:mail.exe", .On = true});
  ASSERT_TRUE(permits(loose)) << "off the sea, the rules' fallback lets it through";
  ASSERT_TRUE(core->Handle(op("sea", true)).OK);
  EXPECT_TRUE(permits(listed));
  EXPECT_FALSE(permits(loose));
  // Putting the other group on the at sea list gives tool.exe its permit back.
  core->Handle(Request{.Op = "seaList", .Group = "other", .On = true});
  EXPECT_TRUE(permits(loose));
}

}  // namespace switches_test
}  // namespace windows::core

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace self_update_test {

using windows::core::testing::Gate;
using windows::core::testing::TestHost;

constexpr std::string_view Available = R"({"state":"available","name":"2.0","size":5000000})";

Request update(std::string text = {}) {
  Request r;
  r.Op = "update";
  r.Text = std::move(text);
  return r;
}

struct UpdateTest : ::testing::Test {
  std::unique_ptr<Core> start(std::string site = "https://downloads.example") {
    Host h = t.Make();
    h.UpdateKey = "update-key";
    h.UpdateSite = std::move(site);
    h.UpdatePath = "C:\\ProgramData\\Corvane\\update\\corvane-setup.exe";
    h.SizeOf = [this](std::string_view) -> base::Result<int64_t> { return got; };
    if (installFails) h.Install = [](std::string_view) -> base::Result<> { return base::Fail("access denied"); };
    return Core::New(std::move(h));
  }
  TestHost t;
  int64_t got = 0;
  bool installFails = false;
  std::vector<bool> downloads;  // true for a download from the site
};

TEST_F(UpdateTest, StateTable) {
  struct Case {
    const char* name;
    std::string check;     // the check's answer
    std::string download;  // the download's word; "-" for no install
    bool installFails;
    std::string state;
    std::string words;
  };
  std::vector<Case> cases = {
      {"nothing newer", R"({"state":"current"})", "-", false, "current", "This is the newest version."},
      {"offered", std::string(Available), "-", false, "available", "Corvane 2.0 is ready to install."},
      {"wrong signature", R"({"state":"unverified"})", "-", false, "unverified",
       "An update was offered but its signature is wrong. It was not used."},
      {"none published", R"({"state":"offline","why":"none"})", "-", false, "offline",
       "No update is published at the moment. Nothing is wrong on this PC; the next check is made by itself."},
      {"site timed out", R"({"state":"offline"})", "-", false, "offline",
       "Our downloads site did not answer in time. The link may be slow or busy. Try again in a few minutes."},
      {"installed", std::string(Available), "", false, "installing",
       "Installing Corvane 2.0. When it is done, this window shows the new version at the bottom left."},
      {"installer fails", std::string(Available), "", true, "stopped",
       "The update could not be started: access denied"},
      {"not newer", std::string(Available), "old", false, "current",
       "The update that is offered now is not newer than the version installed. Nothing was downloaded or installed."},
      {"download unverified", std::string(Available), "unverified", false, "unverified",
       "The update did not match its signature. It was deleted and nothing was installed."},
      {"download stopped", std::string(Available), "stopped", false, "stopped",
       "The download stopped. What arrived is kept; try again to go on from there."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost fresh;
    std::swap(t, fresh);
    installFails = c.installFails;
    t.asker->check = [&](bool) { return c.check; };
    t.asker->download = [&](bool, std::string_view) { return c.download; };
    auto core = start();
    Reply r = core->Handle(update());
    if (c.download != "-") r = core->Handle(update("install"));
    EXPECT_EQ(r.Words, c.words);
    EXPECT_EQ(core->updateState().State, c.state);
    ASSERT_TRUE(r.State.has_value());
    EXPECT_EQ(r.State->Update.State, c.state);
    EXPECT_EQ(t.installs.size(), c.state == "installing" ? 1u : 0u);
  }
}

TEST_F(UpdateTest, RefusalsThatAskNoOne) {
  int asked = 0;
  t.asker->check = [&](bool) {
    ++asked;
    return std::string(Available);
  };
  {
    Host h = t.Make();
    auto core = Core::New(std::move(h));
    EXPECT_EQ(core->Handle(update()).Words, "This build cannot check for updates.");
    EXPECT_EQ(core->Handle(update("install")).Words, "This build cannot check for updates.");
  }
  t.files->Put("profile.sealed", testing::ProfileText({"203.0.113.1:51820"}), true);
  auto core = start();
  core->book().vpnOn = true;
  EXPECT_EQ(core->Handle(update()).Words,
            "The VPN is on but not connected. Try again when it is connected, or switch the VPN off: then Check "
            "now asks our downloads site.");
  core->book().vpnOn = false;
  EXPECT_EQ(core->Handle(update("install")).Words, "Check for updates first.");
  EXPECT_EQ(asked, 0);
}

TEST_F(UpdateTest, TunnelSilentSiteAnswersThenInstallGoesToTheSite) {
  t.files->Put("profile.sealed", testing::ProfileText({"203.0.113.1:51820"}), true);
  t.asker->check = [](bool site) { return site ? std::string(Available) : std::string(R"({"state":"offline"})"); };
  t.asker->download = [&](bool site, std::string_view) {
    downloads.push_back(site);
    return std::string("stopped");
  };
  auto core = start();
  t.link->up = true;
  t.link->status.Handshake = t.clock->Now();
  EXPECT_TRUE(core->Handle(update()).OK);
  EXPECT_EQ(core->updateState().Via, "site");
  core->Handle(update("install"));
  EXPECT_THAT(downloads, ::testing::ElementsAre(true));
}

TEST_F(UpdateTest, BothSilentKeepsTheTunnelRecordWithTheSiteReason) {
  t.files->Put("profile.sealed", testing::ProfileText({"203.0.113.1:51820"}), true);
  t.asker->check = [](bool site) {
    return site ? std::string(R"({"state":"offline","why":"challenged"})") : std::string(R"({"state":"offline"})");
  };
  auto core = start();
  t.link->up = true;
  t.link->status.Handshake = t.clock->Now();
  Reply r = core->Handle(update());
  EXPECT_EQ(core->updateState().Via, "tunnel");
  EXPECT_EQ(core->updateState().Why, "challenged");
  EXPECT_THAT(r.Words, ::testing::StartsWith("The downloads site answered with a page meant for people"));
}

TEST_F(UpdateTest, OneDownloadAtATimeAndTheStateShowsItsProgress) {
  Gate gate;
  t.asker->check = [](bool) { return std::string(Available); };
  t.asker->download = [&](bool, std::string_view) {
    downloads.push_back(true);
    gate.Wait();
    return std::string("stopped");
  };
  auto core = start();
  core->Handle(update());
  std::thread installing([&] { core->Handle(update("install")); });
  gate.AwaitWaiter();
  got = 1234;
  Request state;
  state.Op = "state";
  Reply during = core->Handle(state);
  EXPECT_EQ(during.State->Update.State, "downloading");
  EXPECT_EQ(during.State->Update.Got, 1234);
  EXPECT_EQ(core->Handle(update("install")).Words, "Check for updates first.");
  core->Handle(update());
  EXPECT_EQ(core->updateState().State, "downloading") << "a check does not offer the file being downloaded";
  gate.Open();
  installing.join();
  EXPECT_EQ(downloads.size(), 1u);
  EXPECT_EQ(core->updateState().State, "stopped");
  EXPECT_EQ(core->updateState().Name, "2.0");
}

TEST_F(UpdateTest, TheInstallerFailureFile) {
  t.asker->check = [](bool) { return std::string(Available); };
  t.asker->download = [](bool, std::string_view) { return std::string(); };
  auto core = start();
  core->Handle(update());
  core->Handle(update("install"));
  struct Case {
    const char* name;
    std::string file;
    std::string state, failedName;
  };
  std::vector<Case> cases = {
      {"another version", "1.9\nthe disk was full", "installing", "1.9"},
      {"this version", "2.0\nthe disk was full", "stopped", "2.0"},
      {"this version, long reason", "2.0\n" + std::string(3000, 'x'), "stopped", "2.0"},
      {"the running version", "1.6.5\nold news", "installing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.files->Put("update-failed.txt", c.file);
    Request state;
    state.Op = "state";
    UpdateView v = core->Handle(state).State->Update;
    EXPECT_EQ(v.State, c.state);
    EXPECT_EQ(v.FailedName, c.failedName);
  }
}

TEST_F(UpdateTest, NightInstallOncePerNightAndNotAgainAfterAFailure) {
  t.asker->check = [](bool) { return std::string(Available); };
  t.asker->download = [&](bool, std::string_view) {
    downloads.push_back(true);
    return std::string();
  };
  t.clock->Set(base::Time::FromCivil(2026, 1, 6, 4, 59, 0));
  auto core = start();
  core->Tick();
  EXPECT_EQ(t.installs.size(), 1u);
  core->Tick();
  EXPECT_EQ(t.installs.size(), 1u) << "once a night";
  t.clock->Set(base::Time::FromCivil(2026, 1, 6, 5, 0, 0));
  core->book().autoUpdateNight.clear();
  core->Tick();
  EXPECT_EQ(t.installs.size(), 1u) << "not after 5";
  // The installer failed; the next night the same version is not tried again.
  t.files->Put("update-failed.txt", "2.0\nno space");
  core->Handle(update());
  t.clock->Set(base::Time::FromCivil(2026, 1, 7, 1, 0, 0));
  core->Tick();
  EXPECT_EQ(t.installs.size(), 1u);
}

TEST_F(UpdateTest, AtSeaTheNightOnlyTellsOnce) {
  t.asker->check = [](bool) { return std::string(Available); };
  t.clock->Set(base::Time::FromCivil(2026, 1, 6, 1, 0, 0));
  auto core = start();
  core->book().atSea = true;
  core->Tick();
  core->Tick();
  Request r;
  r.Op = "notices";
  std::vector<std::string> texts;
  for (const Notice& n : core->Handle(r).Notices) texts.push_back(n.Text);
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "Corvane 2.0 is ready (5 MB). At sea it waits for you: press Install under Settings, Updates "
                       "when it suits you."),
            1);
  EXPECT_TRUE(t.installs.empty());
}

TEST_F(UpdateTest, AFailedSiteCheckIsTriedAgainAfterAnHour) {
  int checks = 0;
  t.asker->check = [&](bool) {
    ++checks;
    return std::string(R"({"state":"offline"})");
  };
  t.clock->Set(base::Time::FromCivil(2026, 1, 6, 10, 0, 0));
  auto core = start();
  core->book().autoUpdateOff = true;
  core->Tick();
  EXPECT_EQ(checks, 1);
  t.clock->Advance(base::minutes(59));
  core->Tick();
  EXPECT_EQ(checks, 1);
  t.clock->Advance(base::minutes(1) + base::seconds(2));
  core->Tick();
  EXPECT_EQ(checks, 2);
}

}  // namespace self_update_test
}  // namespace windows::core

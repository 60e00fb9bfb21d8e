// The service's stop while requests wait on the network: each answers Stopping, and what it
// would have done with the answer (a file written, an installer started) is not done.

#include <gtest/gtest.h>

#include <thread>

#include "base/stop.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace stop_test {

using testing::Gate;
using testing::ProfileText;
using testing::TestHost;

struct StopTest : ::testing::Test {
  std::unique_ptr<Core> start() {
    Host h = t.Make();
    h.Stop = stopping.Token();
    h.UpdateKey = "update-key";
    h.UpdateSite = "https://downloads.example";
    h.UpdatePath = "C:\\ProgramData\\Corvane\\update\\corvane-setup.exe";
    return Core::New(std::move(h));
  }

  // Runs the request in a task until its network call waits at the gate, asks for the stop,
  // lets the call answer as if it had succeeded, and gives the request's reply.
  Reply stoppedDuring(Core& core, Request request) {
    Reply reply;
    std::thread waiting([&] { reply = core.Handle(std::move(request)); });
    gate.AwaitWaiter();
    int writes = t.files->writes;
    stopping.RequestStop();
    gate.Open();
    waiting.join();
    EXPECT_EQ(t.files->writes, writes) << "nothing reaches the disk after the stop began";
    return reply;
  }

  TestHost t;
  Gate gate;
  base::StopSource stopping;
};

TEST_F(StopTest, ADownloadThatEndsAfterTheStopStartsNoInstaller) {
  t.asker->check = [](bool) { return std::string(R"({"state":"available","name":"2.0","size":5})"); };
  t.asker->download = [&](bool, std::string_view) {
    gate.Wait();
    return std::string();  // complete and verified
  };
  auto core = start();
  ASSERT_TRUE(core->Handle(Request{.Op = "update"}).OK);
  Reply r = stoppedDuring(*core, Request{.Op = "update", .Text = "install"});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Words, Stopping);
  EXPECT_TRUE(t.installs.empty());
}

TEST_F(StopTest, AnEnrolmentThatAnswersAfterTheStopIsNotKept) {
  std::vector<bool> confirmed;
  t.asker->newKey = [] { return base::Result<std::string>(std::string(44, 'k')); };
  t.asker->enrol = [&](std::string_view, std::string_view, std::string_view) -> base::Result<Enrolment> {
    gate.Wait();
    return Enrolment{ProfileText({"203.0.113.1:51820"}, R"("name":"pc1")"),
                     [&](bool stored) { confirmed.push_back(stored); }};
  };
  auto core = start();
  Reply r = stoppedDuring(*core, Request{.Op = "enrol", .Text = "corvane://enrol#abc", .Name = "pc1"});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Words, Stopping);
  EXPECT_EQ(confirmed, std::vector<bool>{false}) << "the enrolment's tunnel is closed without a confirmation";
  EXPECT_FALSE(t.files->Get("profile.sealed"));
  EXPECT_FALSE(core->profile());
}

TEST_F(StopTest, NoRequestOrTickStartsOnceTheStopBegan) {
  auto core = start();
  stopping.RequestStop();
  int writes = t.files->writes;
  int applies = t.wall->applies;
  Reply r = core->Handle(Request{.Op = "program", .ID = "win:system", .Allow = "no"});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Words, Stopping);
  core->Tick();
  EXPECT_EQ(t.files->writes, writes);
  EXPECT_EQ(t.wall->applies, applies);
}

}  // namespace stop_test
}  // namespace windows::core

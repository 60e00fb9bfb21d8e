#include "windows/svc/pipe_core.h"

#include <gtest/gtest.h>

#include "platform/model/pipes.h"
#include "platform/posix/test_pc.h"
#include "windows/core/testing/test_host.h"

namespace windows::svc {
namespace {

TEST(PipeCore, TheServiceAnswersRequestsWithTheCoresReplies) {
  platform::posix::TestPc pc;
  platform::model::ModelPipes pipes(pc.Pc());
  core::testing::TestHost fakes;
  auto core = core::Core::New(fakes.Make());
  auto listener = ListenPipe(pipes);
  ASSERT_TRUE(listener.has_value()) << listener.error().What();
  PipeServer server(std::move(*listener), CoreHandler(*core));
  server.Start();

  auto state = CallService(pipes, base::seconds(10), core::Request{.Op = "state"});
  ASSERT_TRUE(state.has_value()) << state.error().What();
  EXPECT_TRUE(state->OK);

  auto unknown = CallLine(pipes, base::seconds(10), R"({"op":"noSuchOp","unknownKey":[1,2]})");
  ASSERT_TRUE(unknown.has_value()) << unknown.error().What();
  EXPECT_NE(unknown->find(core::NotUnderstood), std::string::npos);

  auto wrongType = CallLine(pipes, base::seconds(10), R"({"op":"state","after":"soon"})");
  ASSERT_FALSE(wrongType.has_value());
  EXPECT_NE(wrongType.error().What(), kNotRunning);

  server.Stop();
  core->Close();
  auto stopped = CallService(pipes, base::seconds(10), core::Request{.Op = "state"});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().What(), kNotRunning);
}

}  // namespace
}  // namespace windows::svc

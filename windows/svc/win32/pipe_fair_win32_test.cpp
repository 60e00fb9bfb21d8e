#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/pipe_identity.h"
#include "platform/win32/pipes.h"
#include "platform/win32/test_peers/peer_process.h"
#include "platform/win32/test_peers/peers.h"
#include "windows/svc/pipe_server.h"

namespace windows::svc {
namespace pipe_fair_win32_test {

namespace peers = platform::win32::peers;

constexpr int kHeld = 256;
constexpr int kRequestsEach = 16;
constexpr size_t kReply = 256 * 1024;  // sixteen of them are four times the pipe's buffer

// The service's pipe server on the system's named pipe, with its own bound, security and
// buffers. This process holds 256 connections that send requests and never read a reply, so
// the server's writes wait on them; another process (wine runs both as one account) is still
// served within 2 s.
TEST(PipeFairOnWindows, AnotherProcessIsServedWhileOneHoldsEveryConnectionUnread) {
  std::string name = "\\\\.\\pipe\\" + peers::UniqueName("corvane-fair");
  platform::win32::Win32Pipes pipes(platform::win32::OwnAccount().value());
  auto listener = pipes.Listen({name, std::string(kPipeSecurity), kPipeInBuffer, kPipeOutBuffer});
  ASSERT_TRUE(listener) << listener.error().What();
  std::atomic<int> handled{0};
  PipeServer server(std::move(*listener), [&](std::string_view line, std::string& reply) -> base::Result<> {
    ++handled;
    reply = line == "big" ? "\"" + std::string(kReply, 'r') + "\"" : "{\"ok\":true}";
    return {};
  });
  server.Start();

  std::string requests;
  for (int i = 0; i < kRequestsEach; ++i) requests += "big\n";
  std::vector<std::unique_ptr<platform::Conn>> held;
  for (int i = 0; i < kHeld; ++i) {
    auto c = pipes.Dial(name, base::seconds(30));
    ASSERT_TRUE(c) << "dial " << i << ": " << c.error().What();
    (*c)->SetWriteDeadline(base::seconds(5));
    (void)(*c)->Write({reinterpret_cast<const uint8_t*>(requests.data()), requests.size()});
    held.push_back(std::move(*c));
  }

  peers::PeerProcess call(L"win32_ipc_peer.exe", {"pipe-call", name, "{\"op\":\"state\"}"});
  ASSERT_TRUE(call.Started());
  EXPECT_EQ(call.Wait(), static_cast<DWORD>(peers::kCallServed)) << "1: served, but later than 2 s; 2: not served";
  EXPECT_LT(handled.load(), kHeld * kRequestsEach) << "the server's writes waited on the clients that do not read";
  server.Stop();
}

}  // namespace pipe_fair_win32_test
}  // namespace windows::svc

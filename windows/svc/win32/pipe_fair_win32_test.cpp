#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
  PipeServer server(std::move(*listener), EveryLine([&](std::string_view line, std::string& reply) {
                      ++handled;
                      reply = line == "big" ? "\"" + std::string(kReply, 'r') + "\"" : "{\"ok\":true}";
                    }));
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

// One exchange on a connection of its own, as the desktop's calls are: the reply line, or
// empty when none came within 10 s.
std::string callState(platform::win32::Win32Pipes& pipes, const std::string& name) {
  auto c = pipes.Dial(name, base::seconds(10));
  if (!c) return {};
  (*c)->SetReadDeadline(base::seconds(10));
  (*c)->SetWriteDeadline(base::seconds(10));
  std::string line = "state\n", reply;
  if (!(*c)->Write({reinterpret_cast<const uint8_t*>(line.data()), line.size()})) return {};
  uint8_t buffer[4096];
  while (reply.find('\n') == std::string::npos) {
    auto n = (*c)->Read(buffer);
    if (!n || *n == 0) return {};
    reply.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return reply;
}

// Sixteen other processes of this account (wine runs every process as one) each keep a slow
// request waiting, as programs of the desktop user keep leaked-password checks waiting on a
// silent site: four are handled at once, and this process's quick requests are answered within
// 2 s, 30 times in a row, while they wait.
TEST(PipeFairOnWindows, QuickRequestsAreServedWhileTheAccountsSlowOnesWait) {
  std::string name = "\\\\.\\pipe\\" + peers::UniqueName("corvane-slow");
  platform::win32::Win32Pipes pipes(platform::win32::OwnAccount().value());
  auto listener = pipes.Listen({name, std::string(kPipeSecurity), kPipeInBuffer, kPipeOutBuffer});
  ASSERT_TRUE(listener) << listener.error().What();
  std::mutex mu;
  std::condition_variable changed;
  int read = 0, entered = 0;
  bool released = false;
  PipeServer server(std::move(*listener), [&](std::string_view line) -> base::Result<LineWork> {
    bool slow = line == "slow";
    {
      std::lock_guard lock(mu);
      ++read;
      changed.notify_all();
    }
    return LineWork{slow ? Pace::Slow : Pace::Quick, [&, slow](std::string& reply) {
                      if (slow) {
                        std::unique_lock lock(mu);
                        ++entered;
                        changed.wait(lock, [&] { return released; });
                      }
                      reply = "{\"ok\":true}";
                    }};
  });
  server.Start();
  auto release = [&] {
    std::lock_guard lock(mu);
    released = true;
    changed.notify_all();
  };

  std::vector<std::unique_ptr<peers::PeerProcess>> waiting;
  for (int i = 0; i < 16; ++i) {
    waiting.push_back(std::make_unique<peers::PeerProcess>(L"win32_ipc_peer.exe",
                                                           std::vector<std::string>{"pipe-call", name, "slow"}));
    ASSERT_TRUE(waiting.back()->Started()) << "peer " << i << " did not start: error " << waiting.back()->StartError();
  }
  {
    std::unique_lock lock(mu);
    bool all = changed.wait_for(lock, std::chrono::minutes(1), [&] { return read >= 16 && entered >= 4; });
    lock.unlock();
    if (!all) release();
    ASSERT_TRUE(all) << "the sixteen slow requests should have been read and four begun";
  }
  for (int i = 0; i < 30; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(callState(pipes, name), "{\"ok\":true}\n") << "call " << i;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(took.count(), peers::kCallWithinMs) << "call " << i;
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(entered, 4) << "slow requests are handled four at once";
  }
  release();
  for (auto& p : waiting) (void)p->Wait();
  server.Stop();
}

}  // namespace pipe_fair_win32_test
}  // namespace windows::svc

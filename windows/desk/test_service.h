#pragma once

// For tests: the service's pipe on a fresh PC (windows/svc/test_pipes.h), served by a handler the
// test scripts, with every request line it was sent.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/test_pc.h"
#include "windows/svc/pipe_server.h"
#include "windows/svc/test_pipes.h"

namespace windows::desk::testing {

class TestService {
 public:
  TestService() : pipes_(std::make_shared<svc::testing::TestPipes>(pc_)) {}
  ~TestService() { Stop(); }

  // Answers a request line with the reply's text, or fails to drop the connection.
  using Script = std::function<base::Result<std::string>(std::string_view line)>;

  // Serves each request line with the script.
  void Start(Script handle) {
    auto listener = svc::ListenPipe(*pipes_);
    ASSERT_TRUE(listener.has_value()) << listener.error().What();
    server_.emplace(
        std::move(*listener), [this, handle = std::move(handle)](std::string_view line) -> base::Result<svc::LineWork> {
          {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
          }
          auto text = handle(line);
          if (!text) return base::Fail(text.error());
          return svc::LineWork{svc::Pace::Quick, [text = std::move(*text)](std::string& reply) { reply = text; }};
        });
    server_->Start();
  }
  // Answers every request with the same text.
  void Answer(std::string reply) {
    Start([reply = std::move(reply)](std::string_view) -> base::Result<std::string> { return reply; });
  }
  void Stop() {
    if (server_) server_->Stop();
    server_.reset();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::shared_ptr<platform::Pipes> Pipes() const { return pipes_; }
  const platform::testing::TestPc& Pc() const { return pc_; }

 private:
  platform::testing::TestPc pc_;
  std::shared_ptr<platform::Pipes> pipes_;
  std::optional<svc::PipeServer> server_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace windows::desk::testing

#pragma once

// For tests: the service's pipe on a fresh PC (platform/test_pc.h), served by a handler the test
// scripts, with every request line it was sent. On Linux the pipe is the stand-in PC's; on
// Windows it is the system's own, under a name of the service's own object (so that neither
// another test program nor a running service answers it), served as this test's account.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/test_pc.h"
#include "windows/svc/pipe_server.h"

#ifdef _WIN32
#include "platform/win32/pipe_identity.h"
#include "platform/win32/pipes.h"
#else
#include "platform/model/pipes.h"
#endif

namespace windows::desk::testing {

#ifdef _WIN32
// The system's pipes with every name given a suffix of the test's own.
class OwnNamePipes final : public platform::Pipes {
 public:
  explicit OwnNamePipes(std::string suffix)
      : inner_(platform::win32::OwnAccount().value()), suffix_(std::move(suffix)) {}
  base::Result<std::unique_ptr<platform::PipeListener>> Listen(const platform::PipeSpec& spec) override {
    platform::PipeSpec own = spec;
    own.name += suffix_;
    return inner_.Listen(own);
  }
  base::Result<std::unique_ptr<platform::Conn>> Dial(std::string_view name, base::Duration timeout) override {
    return inner_.Dial(std::string(name) + suffix_, timeout);
  }

 private:
  platform::win32::Win32Pipes inner_;
  std::string suffix_;
};
#endif

class TestService {
 public:
#ifdef _WIN32
  TestService()
      : pipes_(std::make_shared<OwnNamePipes>(
            "-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(reinterpret_cast<uintptr_t>(this)))) {}
#else
  TestService() : pipes_(std::make_shared<platform::model::ModelPipes>(pc_.Pc())) {}
#endif
  ~TestService() { Stop(); }

  // Answers a request line with the reply's text, or fails to drop the connection.
  using Script = std::function<base::Result<std::string>(std::string_view line)>;

  // Serves each request line with the script.
  void Start(Script handle) {
    auto listener = svc::ListenPipe(*pipes_);
    ASSERT_TRUE(listener.has_value()) << listener.error().What();
    server_.emplace(std::move(*listener),
                    [this, handle = std::move(handle)](std::string_view line, std::string& reply) -> base::Result<> {
                      {
                        std::lock_guard lock(mu_);
                        lines_.emplace_back(line);
                      }
                      auto text = handle(line);
                      if (!text) return base::Fail(text.error());
                      reply = std::move(*text);
                      return {};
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

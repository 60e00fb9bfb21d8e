#pragma once

// For tests: pipes that a test's own service pipe can be served and called on. On Linux they
// are the pipes of a stand-in PC, a fresh one or the test's; on Windows the system's own, with
// every name given a suffix of this object's own (so that neither another test program nor a
// running service answers it), served as this test's account.

#include <memory>
#include <string>
#include <string_view>

#include "platform/pipe.h"
#include "platform/test_pc.h"

#ifdef _WIN32
#include "platform/win32/pipe_identity.h"
#include "platform/win32/pipes.h"
#else
#include "platform/model/pipes.h"
#endif

namespace windows::svc::testing {

#ifdef _WIN32
class TestPipes final : public platform::Pipes {
 public:
  TestPipes()
      : inner_(platform::win32::OwnAccount().value()),
        suffix_("-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(reinterpret_cast<uintptr_t>(this))) {}
  // A drive holds no pipes on Windows.
  explicit TestPipes(const platform::testing::TestPc&) : TestPipes() {}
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
#else
class TestPipes final : public platform::Pipes {
 public:
  TestPipes() : own_(std::make_unique<platform::testing::TestPc>()), pipes_(own_->Pc()) {}
  explicit TestPipes(const platform::testing::TestPc& pc) : pipes_(pc.Pc()) {}
  base::Result<std::unique_ptr<platform::PipeListener>> Listen(const platform::PipeSpec& spec) override {
    return pipes_.Listen(spec);
  }
  base::Result<std::unique_ptr<platform::Conn>> Dial(std::string_view name, base::Duration timeout) override {
    return pipes_.Dial(name, timeout);
  }

 private:
  std::unique_ptr<platform::testing::TestPc> own_;
  platform::model::ModelPipes pipes_;
};
#endif

}  // namespace windows::svc::testing

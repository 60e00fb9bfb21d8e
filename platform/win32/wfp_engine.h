#pragma once

// The filtering engine of platform/filtering.h on the Windows Filtering Platform: each call of
// a session is one call of the client library, translated by platform/wfp.

#include <memory>
#include <mutex>
#include <string>

#include "platform/filtering.h"
#include "platform/win32/wfp_api.h"

namespace platform::win32 {

class WfpFilteringEngine final : public FilteringEngine {
 public:
  explicit WfpFilteringEngine(std::shared_ptr<const WfpApi> api);
  ~WfpFilteringEngine() override;

  base::Result<std::unique_ptr<FilterSession>> Open(std::string_view name, std::string_view description,
                                                    bool dynamic) override;
  // Through a connection of its own, opened at the first call and kept.
  base::Result<uint64_t> RuleNumber(const Guid& id) override;

 private:
  std::shared_ptr<const WfpApi> api_;
  std::mutex mu_;
  HANDLE lookup_ = nullptr;
};

// The engine on the system's own client library.
base::Result<std::shared_ptr<FilteringEngine>> SystemFilteringEngine();

// How long a session waits for another's transaction before its call fails.
inline constexpr uint32_t kTransactionWaitMs = 15000;

// The application identifier the engine gives the file (UTF-8 path), as a rule's App condition
// takes it.
base::Result<std::string> WfpAppId(const WfpApi& api, std::string_view file);

}  // namespace platform::win32

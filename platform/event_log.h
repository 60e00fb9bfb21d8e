#pragma once

// Where a service records the troubles an administrator looks into while it runs on: a VPN that
// cannot start, firewall rules that could not be laid, a trace that was refused. A trouble is not
// a failed run (that is last-error.txt's), so the service's start is never judged by it. On
// Windows this is the Application event log under the service's own source; on the stand-in PC
// it is the service's output, which the PC's service manager keeps beside the service.

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace platform {

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Records one trouble as one warning, its text whole. Never fails its caller: the service runs
  // on either way, so a record that cannot be written is dropped.
  virtual void Warning(std::string_view text) = 0;
};

// The log as lines on an output stream ("source: text"), flushed at once so that a reader of the
// output sees each trouble as it happens. Any task may write.
class OutputEventLog final : public EventLog {
 public:
  OutputEventLog(std::ostream& out, std::string source) : out_(out), source_(std::move(source)) {}
  void Warning(std::string_view text) override {
    std::lock_guard lock(mu_);
    out_ << source_ << ": " << text << std::endl;
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
  std::string source_;
};

}  // namespace platform

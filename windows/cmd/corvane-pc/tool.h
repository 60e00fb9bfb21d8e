#pragma once

// corvane-pc: the tool that inspects and drives the stand-in PC (the folder named by
// CORVANE_PC) for people and tests. Each verb is one small function listed in a verb table;
// every area of the PC keeps its verbs in a table of its own (verbs.h), and --help prints
// them all.

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/stand_in_pc.h"

namespace windows::pc {

using Args = std::span<const std::string>;

// What a verb works with: the PC (when CORVANE_PC names one) and the two output streams.
class Context {
 public:
  Context(base::Result<platform::StandInPc> pc, std::ostream& out, std::ostream& err)
      : pc_(std::move(pc)), out_(out), err_(err) {}

  // The stand-in PC, or the error saying why there is none.
  const base::Result<platform::StandInPc>& Pc() const { return pc_; }
  std::ostream& Out() const { return out_; }
  std::ostream& Err() const { return err_; }

  // Prints "corvane-pc: " and the error's text on the error stream; exit code 1.
  int Fail(const base::Error& e) const;
  int Fail(std::string_view message) const;

 private:
  base::Result<platform::StandInPc> pc_;
  std::ostream& out_;
  std::ostream& err_;
};

struct Verb {
  std::string_view name;
  std::string_view usage;    // the arguments after the verb, as --help shows them
  std::string_view summary;  // one line on what it does
  size_t minArgs = 0;
  size_t maxArgs = 0;
  bool needsPc = true;  // the verb works on the PC named by CORVANE_PC, which must be one
  int (*run)(const Context& ctx, Args args) = nullptr;
};

// Runs one command line (without the program's own name) and answers the exit code: 0 done,
// 1 failed, 2 not a verb or wrong arguments.
int Run(Args argv, std::ostream& out, std::ostream& err);

}  // namespace windows::pc

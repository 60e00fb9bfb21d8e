#include "windows/cmd/corvane-pc/tool.h"

#include <array>
#include <ostream>

#include "windows/cmd/corvane-pc/verbs.h"

namespace windows::pc {
namespace {

std::array<std::span<const Verb>, 9> tables() {
  return {PcVerbs(),      FileVerbs(),    RegistryVerbs(), ProcessVerbs(), MachineVerbs(),
          ServiceVerbs(), ManagerVerbs(), NetworkVerbs(),  TraceVerbs()};
}

void printHelp(std::ostream& out) {
  out << "usage: corvane-pc VERB [ARGUMENTS]\n"
         "Inspects and drives the stand-in PC named by CORVANE_PC.\n\n";
  for (auto table : tables()) {
    for (const auto& v : table) {
      std::string line = "  " + std::string(v.name);
      if (!v.usage.empty()) line += " " + std::string(v.usage);
      out << line << "\n      " << v.summary << "\n";
    }
  }
  out << "  --help\n      prints this list\n";
}

const Verb* find(std::string_view name) {
  for (auto table : tables()) {
    for (const auto& v : table) {
      if (v.name == name) return &v;
    }
  }
  return nullptr;
}

}  // namespace

int Context::Fail(const base::Error& e) const { return Fail(e.What()); }

int Context::Fail(std::string_view message) const {
  err_ << "corvane-pc: " << message << "\n";
  return 1;
}

int Run(Args argv, std::ostream& out, std::ostream& err) {
  if (argv.empty()) {
    printHelp(err);
    return 2;
  }
  if (argv[0] == "--help" || argv[0] == "-h" || argv[0] == "help") {
    printHelp(out);
    return 0;
  }
  const Verb* verb = find(argv[0]);
  if (verb == nullptr) {
    err << "corvane-pc: no verb " << argv[0] << " (see corvane-pc --help)\n";
    return 2;
  }
  Args args = argv.subspan(1);
  if (args.size() < verb->minArgs || args.size() > verb->maxArgs) {
    err << "usage: corvane-pc " << verb->name << (verb->usage.empty() ? "" : " ") << verb->usage << "\n";
    return 2;
  }
  Context ctx(platform::StandInPc::FromEnvironment(), out, err);
  if (verb->needsPc) {
    if (!ctx.Pc()) return ctx.Fail(ctx.Pc().error());
    // A mistyped CORVANE_PC must not quietly gather model state of its own.
    if (auto known = ctx.Pc()->Recognise(); !known) return ctx.Fail(known.error());
  }
  return verb->run(ctx, args);
}

}  // namespace windows::pc

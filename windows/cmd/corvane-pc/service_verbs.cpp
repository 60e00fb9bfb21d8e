#include <iostream>
#include <iterator>
#include <ostream>

#include "platform/model/protect.h"
#include "platform/model/security.h"
#include "platform/posix/files.h"
#include "windows/cmd/corvane-pc/verbs.h"
#include "windows/svc/data_folder.h"

namespace windows::pc {
namespace {

bool isSealed(std::string_view name) { return name.ends_with(".sealed"); }

// The service's data folder: its files with their sizes, or one file's bytes (a sealed file
// unsealed, as the service reads it).
int showData(const Context& ctx, Args args) {
  platform::posix::PosixFiles files(*ctx.Pc());
  if (args.empty()) {
    auto entries = files.List(kDataFolder, platform::Detail::Basic);
    if (!entries) return ctx.Fail(entries.error());
    for (const auto& e : *entries) ctx.Out() << e.info.size << " " << e.name << "\n";
    return 0;
  }
  platform::model::ModelProtect protect(*ctx.Pc());
  svc::DataFiles data(std::string(kDataFolder), files, protect);
  auto bytes = data.Read(args[0], isSealed(args[0]));
  if (!bytes) return ctx.Fail(bytes.error());
  ctx.Out() << *bytes;
  return 0;
}

// Writes the service's data file NAME from standard input, sealing a .sealed one, as the
// service writes it; a PC the service never ran on gets the data folder the service would make.
int putData(const Context& ctx, Args args) {
  std::string bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  platform::posix::PosixFiles files(*ctx.Pc());
  platform::model::ModelSecurity security(*ctx.Pc());
  if (auto made = svc::MakeDataDir(files, security, kDataFolder); !made) return ctx.Fail(made.error());
  platform::model::ModelProtect protect(*ctx.Pc());
  svc::DataFiles data(std::string(kDataFolder), files, protect);
  if (auto r = data.Write(args[0], bytes, isSealed(args[0])); !r) return ctx.Fail(r.error());
  return 0;
}

constexpr Verb kVerbs[] = {
    {"data", "[NAME]", "lists the service's data folder (size, name), or prints its file NAME (a .sealed one unsealed)",
     0, 1, true, showData},
    {"data-put", "NAME",
     "writes the service's data file NAME from standard input (a .sealed one sealed), making the data folder", 1, 1,
     true, putData},
};

}  // namespace

std::span<const Verb> ServiceVerbs() { return kVerbs; }

}  // namespace windows::pc

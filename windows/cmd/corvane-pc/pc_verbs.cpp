#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

#include "platform/model/known_folders.h"
#include "platform/posix/files.h"
#include "platform/winpath.h"
#include "windows/cmd/corvane-pc/verbs.h"

namespace windows::pc {
namespace {

// The folders every Windows PC has, made so that paths below them can be written at once.
constexpr std::string_view kSystemFolders[] = {
    "drive/c/Windows/System32",    "drive/c/ProgramData",  "drive/c/Program Files",
    "drive/c/Program Files (x86)", "drive/c/Users/Public",
};

// The signed-in user's temporary folder, which Windows makes with the profile.
base::Result<std::string> userTemp(const std::string& root) {
  platform::StandInPc pc(root);
  platform::posix::PosixFiles files(pc);
  auto local = platform::model::ModelKnownFolders(pc, files).Configured(platform::KnownFolder::LocalAppData);
  if (!local) return base::Fail(local.error());
  return pc.HostPath(platform::winpath::Join(*local, "Temp"));
}

// The programs of Windows that the service looks for by path.
constexpr std::string_view kSystemPrograms[] = {"drive/c/Windows/System32/svchost.exe"};

// A fresh PC: the folder (CORVANE_PC when none is given) must not exist or be empty.
int makePc(const Context& ctx, Args args) {
  std::string root;
  if (!args.empty()) {
    root = args[0];
  } else if (ctx.Pc()) {
    root = ctx.Pc()->Root();
  } else {
    return ctx.Fail(ctx.Pc().error());
  }
  std::error_code ec;
  namespace fs = std::filesystem;
  if (fs::exists(root, ec) && !fs::is_empty(root, ec)) return ctx.Fail(root + " exists and is not empty");
  for (auto folder : kSystemFolders) {
    fs::create_directories(fs::path(root) / folder, ec);
    if (ec) return ctx.Fail("cannot make " + root + "/" + std::string(folder) + ": " + ec.message());
  }
  auto temp = userTemp(root);
  if (!temp) return ctx.Fail(temp.error());
  fs::create_directories(*temp, ec);
  if (ec) return ctx.Fail("cannot make " + *temp + ": " + ec.message());
  for (auto program : kSystemPrograms) {
    std::ofstream made(fs::path(root) / program);
    if (!made) return ctx.Fail("cannot make " + root + "/" + std::string(program));
  }
  ctx.Out() << fs::absolute(root, ec).string() << "\n";
  return 0;
}

int showRoot(const Context& ctx, Args) {
  ctx.Out() << ctx.Pc()->Root() << "\n";
  return 0;
}

constexpr Verb kVerbs[] = {
    {"new", "[FOLDER]", "makes a fresh stand-in PC in FOLDER (or CORVANE_PC), which must be new or empty", 0, 1, false,
     makePc},
    {"where", "", "prints the folder of the stand-in PC named by CORVANE_PC", 0, 0, true, showRoot},
};

}  // namespace

std::span<const Verb> PcVerbs() { return kVerbs; }

}  // namespace windows::pc

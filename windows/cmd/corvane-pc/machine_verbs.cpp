#include <charconv>
#include <ostream>

#include "platform/model/accounts.h"
#include "platform/model/dos_devices.h"
#include "platform/model/drives.h"
#include "platform/model/security.h"
#include "windows/cmd/corvane-pc/verbs.h"

namespace windows::pc {
namespace {

// One line per account: user id, name, SID and groups.
int listAccounts(const Context& ctx, Args) {
  platform::model::ModelAccounts accounts(*ctx.Pc());
  auto all = accounts.All();
  if (!all) return ctx.Fail(all.error());
  for (const auto& a : *all) {
    ctx.Out() << a.uid << " " << a.name << " " << a.sid;
    for (const auto& g : a.groups) ctx.Out() << " " << g;
    ctx.Out() << "\n";
  }
  return 0;
}

// Makes the Linux user id stand for a Windows account with the groups (IU: signed in at the
// desktop, BA: an administrator, WD, AU, BU ...).
int setAccount(const Context& ctx, Args args) {
  uint32_t uid = 0;
  auto [end, ec] = std::from_chars(args[0].data(), args[0].data() + args[0].size(), uid);
  if (ec != std::errc() || end != args[0].data() + args[0].size()) return ctx.Fail("not a user id: " + args[0]);
  platform::model::Account a{uid, args[1], uid == 0 ? "SY" : "", {}};
  for (const auto& g : args.subspan(2)) a.groups.push_back(g);
  platform::model::ModelAccounts accounts(*ctx.Pc());
  if (auto r = accounts.Set(std::move(a)); !r) return ctx.Fail(r.error());
  return 0;
}

// One line per mapped drive letter: the letter and its device names.
int listDrives(const Context& ctx, Args) {
  platform::model::ModelDosDevices devices(*ctx.Pc());
  for (char c = 'A'; c <= 'Z'; ++c) {
    std::string drive{c, ':'};
    auto names = devices.Query(drive);
    if (!names) continue;
    ctx.Out() << drive;
    for (const auto& n : *names) ctx.Out() << " " << n;
    ctx.Out() << "\n";
  }
  return 0;
}

int mapDrive(const Context& ctx, Args args) {
  platform::model::ModelDosDevices devices(*ctx.Pc());
  std::vector<std::string> names(args.begin() + 1, args.end());
  if (auto r = devices.Map(args[0], std::move(names)); !r) return ctx.Fail(r.error());
  return 0;
}

// Adds a drive letter of a kind (removable, fixed, cdrom, remote, ramdisk), with its free bytes
// when given.
int plugDrive(const Context& ctx, Args args) {
  auto type = platform::model::DriveTypeNamed(args[1]);
  if (!type) return ctx.Fail("not a kind of drive: " + args[1]);
  std::optional<uint64_t> free;
  if (args.size() > 2) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(args[2].data(), args[2].data() + args[2].size(), v);
    if (ec != std::errc() || end != args[2].data() + args[2].size()) return ctx.Fail("not a number: " + args[2]);
    free = v;
  }
  platform::model::ModelDrives drives(*ctx.Pc());
  if (auto r = drives.Plug(args[0], *type, free); !r) return ctx.Fail(r.error());
  return 0;
}

int pullDrive(const Context& ctx, Args args) {
  platform::model::ModelDrives drives(*ctx.Pc());
  if (auto r = drives.Pull(args[0]); !r) return ctx.Fail(r.error());
  return 0;
}

int showSecurity(const Context& ctx, Args args) {
  platform::model::ModelSecurity security(*ctx.Pc());
  auto text = security.Get(args[0]);
  if (!text) return ctx.Fail(text.error());
  ctx.Out() << *text << "\n";
  return 0;
}

constexpr Verb kVerbs[] = {
    {"accounts", "", "lists the accounts (user id, name, SID, groups)", 0, 0, true, listAccounts},
    {"account-set", "UID NAME [GROUP...]", "makes a user id stand for an account with the groups (IU, BA, WD, ...)", 2,
     16, true, setAccount},
    {"drives", "", "lists the drive letters with their device names", 0, 0, true, listDrives},
    {"drive-map", "DRIVE [DEVICE...]", "maps a drive letter (D:) to device names, or unmaps it with none", 1, 8, true,
     mapDrive},
    {"drive-plug", "DRIVE KIND [FREE]", "adds a drive (E:) of a kind (removable, fixed, cdrom, remote, ramdisk)", 2, 3,
     true, plugDrive},
    {"drive-pull", "DRIVE", "takes a drive away; its files stay for the next time", 1, 1, true, pullDrive},
    {"security", "WINPATH", "prints a file's or folder's owner and access list as SDDL text", 1, 1, true, showSecurity},
};

}  // namespace

std::span<const Verb> MachineVerbs() { return kVerbs; }

}  // namespace windows::pc

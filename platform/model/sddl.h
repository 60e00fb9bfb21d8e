#pragma once

// SDDL text of security descriptors, as far as the stand-in PC's access lists need it: the
// owner ("O:"), the access list ("D:" with its flags "P", "AI", "AR") and each entry's type
// (allow "A", deny "D"), inheritance flags, rights and account. Rights are the generic and file
// ones by their two letters (GA, GR, GW, GX, FA, FR, FW, FX) or a number ("0x1f01ff").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform::model {

// What an entry gives, reduced to the three things the models tell apart.
inline constexpr uint32_t kRightRead = 1;
inline constexpr uint32_t kRightWrite = 2;
inline constexpr uint32_t kRightExecute = 4;
inline constexpr uint32_t kRightAll = kRightRead | kRightWrite | kRightExecute;

struct Ace {
  bool allow = true;
  std::string flags;   // "OICI" and the like, as written
  std::string rights;  // as written
  std::string account;
  uint32_t granted = 0;  // rights reduced to read, write, execute
};

struct Descriptor {
  std::string owner;  // empty when the text names none
  bool hasDacl = false;
  std::string daclFlags;  // "PAI", "P", ...
  std::vector<Ace> aces;
  bool Protected() const { return daclFlags.find('P') != std::string::npos; }
};

base::Result<Descriptor> ParseSddl(std::string_view text);
// The access list part alone ("D:P(A;;GA;;;SY)..."), as it was written.
std::string DaclText(const Descriptor& d);
// Whether an account holding these accounts and groups is given every one of the wanted
// rights: entries are read in order, a deny of any wanted right refuses, allows add up.
bool Grants(const Descriptor& d, const std::vector<std::string>& accounts, uint32_t wanted);
// The Linux mode that stands for the access list: everything for the owner, and for others
// what Everyone, Authenticated Users, Users or Interactive Users are given.
uint32_t ModeFor(const Descriptor& d, bool folder);

}  // namespace platform::model

#pragma once

// The desktop program's one table of operations: those the window answers itself through the
// cleaner front, and those it forwards with a longer wait than the usual one, each with why it
// may take that long. Every operation not in the table is forwarded with the usual wait.

#include <span>
#include <string_view>

#include "base/time.h"
#include "windows/core/pipe_records.h"

namespace windows::desk {

class Cleaner;
struct CleanReply;

// How long the service may take to answer a forwarded operation the table does not name.
inline constexpr base::Duration kUsualPatience = base::seconds(30);

struct DeskOp {
  std::string_view name;
  // The cleaner front's answer; null for an operation forwarded to the service.
  CleanReply (Cleaner::*local)(const core::Request&) = nullptr;
  // A forwarded operation's time-out, and why the service may take that long.
  base::Duration patience = kUsualPatience;
  std::string_view why;
};

std::span<const DeskOp> DeskOps();
// The table's line for that name; null when it has none.
const DeskOp* FindDeskOp(std::string_view name);

}  // namespace windows::desk

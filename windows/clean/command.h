#pragma once

// Command lines as Windows stores them for startup entries and uninstallers.

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace windows::clean {

struct Command {
  std::string program;
  std::string args;

  bool operator==(const Command&) const = default;
};

// The program and its arguments. A quoted program ends at the next quote; an unquoted one
// right after its first ".exe", or else at the first blank.
Command SplitCommand(std::string_view line);
// The program and arguments of an uninstaller's command. An MSI command that names a product
// code uninstalls that product ("/X{code}") instead of repairing or changing it.
Command UninstallCommand(std::string_view text);
// An eight-digit install date (20240131) as "2024-01-31"; empty for anything else.
std::string InstallDate(std::string_view text);
// The text with each %NAME% replaced by that environment value. References to unset names,
// and a "%" without a closing one, stay as written.
std::string ExpandEnvironment(const platform::Environment& env, std::string_view text);

}  // namespace windows::clean

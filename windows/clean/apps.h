#pragma once

// Installed programs as Windows lists them under its Uninstall keys, and starting their own
// uninstallers.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json_fields.h"
#include "platform/registry.h"
#include "windows/clean/user.h"

namespace windows::clean {

struct App {
  std::string ID;    // the hive key, "|" and the Uninstall subkey name
  std::string Name;  // DisplayName
  std::string Publisher;
  int64_t Bytes = 0;    // EstimatedSize × 1024
  std::string Date;     // install date as year-month-day, or empty
  bool Remove = false;  // has an uninstaller of its own

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("id", &App::ID),
                      Field("name", &App::Name),
                      Field("publisher", &App::Publisher, Omit::Empty),
                      Field("bytes", &App::Bytes),
                      Field("date", &App::Date, Omit::Empty),
                      Field("remove", &App::Remove)};
  }
};

// One Uninstall key.
struct AppHive {
  std::string_view key;  // "hklm", "hklm32" or "hkcu"
  platform::Hive hive;
  std::string_view uninstallKey;
};

// The three Uninstall keys, in the order they are read: the first to list a program wins.
std::span<const AppHive> AppHives();

// The installed programs, largest first, then by name ignoring case. Updates, hotfixes, parts
// of other programs and Windows' own components are left out.
std::vector<App> Apps(const Machine& machine);

// Starts the program's own uninstaller. A refusal is a sentence for the user.
base::Result<> Uninstall(const Machine& machine, std::string_view id);

}  // namespace windows::clean

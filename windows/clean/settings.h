#pragma once

// The user's clean settings, kept in settings.json in a folder the caller names.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json_fields.h"
#include "platform/files.h"

namespace windows::clean {

inline constexpr size_t kMaxKeep = 100;
inline constexpr double kMaxPrice = 1'000'000;

struct Settings {
  base::List<std::string> Keep{std::vector<std::string>{}};       // sites whose cookies survive a clean
  double Price = 0;                                               // the user's price of a gigabyte of data
  bool Advanced = false;                                          // the page shows the advanced kinds
  std::string Schedule;                                           // "daily", "weekly" or empty for none
  base::List<std::string> Protected{std::vector<std::string>{}};  // folders no clean or search enters

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("keep", &Settings::Keep), Field("price", &Settings::Price),
                      Field("advanced", &Settings::Advanced), Field("schedule", &Settings::Schedule),
                      Field("protected", &Settings::Protected)};
  }
};

// The settings within their limits: at most 100 kept sites, valid host names, unique, sorted;
// a price from 0 to 1,000,000; a known schedule or none; at most 20 protected folders,
// absolute, in clean form, none inside an earlier one, in the user's order.
Settings Tidy(const Settings& settings);

// The tidied settings of settings.json. A missing file gives the defaults; a damaged one
// gives what could be read of it.
Settings LoadSettings(const platform::Files& files, std::string_view folder);

struct SavedSettings {
  Settings settings;                 // as tidied and written
  std::optional<base::Error> error;  // the write error
};
// Tidies the settings and writes them as settings.json.
SavedSettings SaveSettings(const platform::Files& files, std::string_view folder, const Settings& settings);

}  // namespace windows::clean

#pragma once

// What the safety probe prints: one JSON object of facts about the PC's own protection, keys
// matched without regard to case. A fact the probe could not learn is left out or null, and
// its finding says so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_fields.h"

namespace windows::secure {

// Microsoft Defender's status.
struct AV {
  std::optional<bool> On;      // the antimalware service is enabled
  bool RT = false;             // real-time protection is on
  std::optional<int64_t> Age;  // days since the virus definitions were made
  std::string Mode;            // how Defender runs, such as "Normal" or "Passive Mode"

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("on", &AV::On), Field("rt", &AV::RT), Field("age", &AV::Age), Field("mode", &AV::Mode)};
  }
};

// One firewall profile.
struct Wall {
  std::string N;
  bool On = false;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("n", &Wall::N), Field("on", &Wall::On)};
  }
};

struct Probe {
  std::optional<secure::AV> AV;  // none when Defender did not answer
  std::optional<int64_t> CFA;    // controlled folder access: 0 off, 1 on, 2 test mode, -1 unreadable
  base::List<Wall> FW;
  std::string BL;   // the system drive's encryption status
  std::string Upd;  // when the newest update was installed, RFC 3339
  std::optional<int64_t> UAC;
  std::string SB;                  // Secure Boot: "True" or "False"
  base::List<std::string> Admins;  // never made (null) when the group could not be read
  std::optional<int64_t> AutoRun;
  std::optional<int64_t> RDP;    // 0 when Remote Desktop takes sign-ins
  base::List<std::string> Apps;  // installed programs' display names

  // A template, so that only the sources that read or write it analyse the table.
  template <typename P = Probe>
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("av", &P::AV),   Field("cfa", &P::CFA),       Field("fw", &P::FW),
                      Field("bl", &P::BL),   Field("upd", &P::Upd),       Field("uac", &P::UAC),
                      Field("sb", &P::SB),   Field("admins", &P::Admins), Field("autorun", &P::AutoRun),
                      Field("rdp", &P::RDP), Field("apps", &P::Apps)};
  }
};

// Reads the probe's text. PowerShell writes a list of one as the bare item and may put a
// byte-order mark first; both are taken. The reader's error is answered as it stands.
base::Result<Probe> Parse(std::string_view text);

}  // namespace windows::secure

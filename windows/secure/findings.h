#pragma once

// The PC-safety view: eleven findings about the PC's own protection, each with a state, a
// sentence and the buttons that help ("open:" a Windows page, or "fix:" one of the fixes).

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "base/time.h"
#include "windows/health/view.h"
#include "windows/secure/probe.h"

namespace windows::secure {

using health::Button;

struct Finding {
  std::string ID;
  std::string Title;
  std::string State;  // "ok", "look" or "unknown"
  std::string Words;
  base::List<Button> Fix;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("id", &Finding::ID), Field("title", &Finding::Title), Field("state", &Finding::State),
                      Field("words", &Finding::Words), Field("fix", &Finding::Fix, Omit::Empty)};
  }
};

struct SecureView {
  base::List<Finding> Lines{std::vector<Finding>{}};
  int64_t Look = 0;  // findings in the state "look"
  base::Time When;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("lines", &SecureView::Lines), Field("look", &SecureView::Look),
                      Field("when", &SecureView::When)};
  }
};

// The eleven findings of one probe at `now`, always in the same order, one per id.
std::vector<Finding> Check(base::Time now, const Probe& probe);

// The installed programs whose names contain a known remote-control program's name, without
// regard to case; each once, sorted.
std::vector<std::string> RemoteFound(const std::vector<std::string>& names);

}  // namespace windows::secure

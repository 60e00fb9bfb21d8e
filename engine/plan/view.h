#pragma once

// The month's data plan as the screen shows it, from the admin service's monthly answer.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_fields.h"

namespace engine::plan {

struct View {
  bool Known = false;
  int64_t Used = 0;
  int64_t Limit = 0;
  std::string State;
  std::string Line;
  std::string Notice;
  std::string Said;
  bool Helped = false;
  std::string Order;
  std::string SlowAhead;
  std::string HalfAhead;
  std::string OrderLine;

  // A template, so that only the sources that read or write it analyse the table.
  template <typename R = View>
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{
        Field("known", &R::Known),         Field("used", &R::Used),           Field("limit", &R::Limit),
        Field("state", &R::State),         Field("line", &R::Line),           Field("notice", &R::Notice),
        Field("said", &R::Said),           Field("helped", &R::Helped),       Field("order", &R::Order),
        Field("slowAhead", &R::SlowAhead), Field("halfAhead", &R::HalfAhead), Field("orderLine", &R::OrderLine)};
  }
  bool operator==(const View&) const = default;
};

// Never fails: an answer that does not read, or holds other than one device, a `resets`
// below 1 or a negative count, gives the empty View.
View Read(std::string_view answer);

}  // namespace engine::plan

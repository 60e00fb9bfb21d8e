#pragma once

// Sort: programs whose group does not fit them are offered a move into the group their
// folder or file name suggests, in one step that the user can take back.

#include <string>
#include <tuple>

#include "base/json_fields.h"
#include "windows/rampart/book.h"

namespace windows::core {

struct SortMove {
  std::string ID;
  std::string Name;
  std::string From;  // its group now
  std::string To;    // the group proposed

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("id", &SortMove::ID), Field("name", &SortMove::Name), Field("from", &SortMove::From),
                      Field("to", &SortMove::To)};
  }
};

struct SortView {
  base::List<SortMove> Moves{std::vector<SortMove>{}};
  bool CanUndo = false;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("moves", &SortView::Moves), Field("canUndo", &SortView::CanUndo)};
  }
};

// The moves proposed for the book's programs, by name without regard to case.
base::List<SortMove> SortMoves(const rampart::Book& book);

}  // namespace windows::core

#include "base/json.h"
#include "windows/rampart/book.h"

namespace windows::rampart {
namespace {

// Whether the decoded text names a rule set at all; keys match without regard to case, as
// they do when the book itself is read.
bool hasRules(const base::json::Value& doc) {
  if (!doc.is_object()) return false;
  constexpr std::string_view key = std::get<0>(Book::JsonFields()).key;
  for (const auto& [k, v] : doc.items()) {
    if (base::json::detail::KeyMatches(key, k, false) && !v.is_null()) return true;
  }
  return false;
}

}  // namespace

base::Result<Book> ParseBook(std::string_view text, const engine::rules::ServiceIds& isService) {
  auto doc = base::json::Parse(text);
  if (!doc) return base::Fail(doc.error());
  Book book;
  if (auto r = base::json::FromValue(*doc, book); !r) return base::Fail(r.error());
  if (!hasRules(*doc)) return base::Fail("the saved rules are empty");
  if (auto ok = book.rules.Validate(isService); !ok) return base::Fail(ok.error());
  book.programs.Make();
  book.rules.apps.Make();
  book.rules.FillGroups();
  return book;
}

LoadedBook LoadBook(std::string_view text, const engine::rules::ServiceIds& isService) {
  auto book = ParseBook(text, isService);
  if (book) return {std::move(*book), ""};
  return {NewBook(), std::string(UnreadableBookNote)};
}

}  // namespace windows::rampart

template void base::json::detail::Emit(std::string&, const windows::rampart::Book&, base::json::Style, int);
template base::Result<> base::json::detail::FromJson(const base::json::Value&, windows::rampart::Book&);

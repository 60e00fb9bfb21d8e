#include "windows/desk/page.h"

#include "base/json.h"
#include "embedded/desk_lessons.h"
#include "embedded/desk_manual.h"
#include "embedded/desk_page.h"

namespace windows::desk {
namespace {

// A text that does not read as JSON stays out: the script then finds null and shows the page
// without it.
std::string asScriptData(std::string_view text) {
  auto value = base::json::Parse(text);
  return value ? base::json::Write(*value) : std::string("null");
}

void putIn(std::string& page, std::string_view mark, const std::string& data) {
  if (size_t at = page.find(mark); at != std::string::npos) page.replace(at, mark.size(), data);
}

}  // namespace

std::string_view Manual() { return embedded::desk_manual(); }
std::string_view Lessons() { return embedded::desk_lessons(); }

std::string Page(std::string_view privacyAddress) {
  std::string page(embedded::desk_page());
  putIn(page, kManualMark, asScriptData(Manual()));
  putIn(page, kLessonsMark, asScriptData(Lessons()));
  putIn(page, kPrivacyMark, base::json::Write(base::json::Value(std::string(privacyAddress))));
  return page;
}

}  // namespace windows::desk

#include "windows/desk/page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/json.h"

namespace windows::desk {
namespace page_test {

using base::json::Value;

Value parsed(std::string_view text) {
  auto value = base::json::Parse(text);
  EXPECT_TRUE(value.has_value()) << value.error().What();
  return value.value_or(Value());
}

// The text between `const name = ` and the next `;` of the built page's script.
std::string putIn(const std::string& page, std::string_view name) {
  std::string lead = "const " + std::string(name) + " = ";
  size_t at = page.find(lead);
  if (at == std::string::npos) return {};
  at += lead.size();
  return page.substr(at, page.find(";\n", at) - at);
}

TEST(Page, CarriesTheManualTheLessonsAndTheAddressAsData) {
  std::string page = Page("https://corvane.example/<b>\"privacy\"</b>.html");
  EXPECT_EQ(page.find(kManualMark), std::string::npos);
  EXPECT_EQ(page.find(kLessonsMark), std::string::npos);
  EXPECT_EQ(page.find(kPrivacyMark), std::string::npos);
  // The same data, whatever the order of its keys.
  auto same = [](std::string_view a, std::string_view b) {
    return base::json::Write(parsed(a)) == base::json::Write(parsed(b));
  };
  EXPECT_TRUE(same(putIn(page, "manual"), Manual()));
  EXPECT_TRUE(same(putIn(page, "lessons"), Lessons()));
  EXPECT_EQ(parsed(putIn(page, "privacyAddress")), "https://corvane.example/<b>\"privacy\"</b>.html");
  // Every script element the page opens is its own: nothing put in closes one early.
  EXPECT_EQ(page.find("</b>"), std::string::npos);
  size_t opened = 0, closed = 0;
  for (size_t at = 0; (at = page.find("<script", at)) != std::string::npos; ++at) ++opened;
  for (size_t at = 0; (at = page.find("</script", at)) != std::string::npos; ++at) ++closed;
  EXPECT_EQ(opened, 1u);
  EXPECT_EQ(closed, 1u);
  // The page's own marks for its style and script were all replaced.
  EXPECT_EQ(page.find("<!--STYLES-->"), std::string::npos);
  EXPECT_EQ(page.find("<!--SCRIPTS-->"), std::string::npos);
}

TEST(Page, ManualHasEveryChapterWithPartsForThePc) {
  Value manual = parsed(Manual());
  EXPECT_EQ(manual["version"], 1);
  EXPECT_TRUE(manual["title"].is_string() && !manual["title"].get<std::string>().empty());
  const std::vector<std::string> ids = {"what",  "start", "rules",    "quiet",  "study",   "filter",
                                        "agree", "pin",   "together", "limits", "vpn",     "sea",
                                        "data",  "space", "updates",  "cyber",  "privacy", "help"};
  ASSERT_TRUE(manual["chapters"].is_array());
  std::vector<std::string> got;
  for (const Value& chapter : manual["chapters"]) {
    got.push_back(chapter.value("id", ""));
    EXPECT_FALSE(chapter.value("title", "").empty()) << got.back();
    ASSERT_TRUE(chapter["parts"].is_array()) << got.back();
    int forPc = 0;
    for (const Value& part : chapter["parts"]) {
      EXPECT_FALSE(part.value("h", "").empty()) << got.back();
      EXPECT_TRUE(part.contains("p") || part.contains("steps")) << got.back();
      for (const char* list : {"p", "steps"}) {
        if (!part.contains(list)) continue;
        ASSERT_TRUE(part[list].is_array()) << got.back();
        for (const Value& line : part[list]) EXPECT_TRUE(line.is_string() && !line.get<std::string>().empty());
      }
      std::string where = part.value("for", "");
      EXPECT_TRUE(where.empty() || where == "pc" || where == "phone") << got.back();
      if (where != "phone") ++forPc;
    }
    // Every page's quick help points at a chapter, which must show on the PC.
    EXPECT_GT(forPc, 0) << got.back();
  }
  EXPECT_EQ(got, ids);
}

TEST(Page, LessonsHaveTheirQuestionsAndTheHelpPlaces) {
  Value lessons = parsed(Lessons());
  for (const char* text : {"title", "intro", "helpIntro"}) {
    EXPECT_FALSE(lessons.value(text, "").empty()) << text;
  }
  const std::vector<std::string> ids = {"crewchange", "usb", "wifi", "qr", "jobs", "badlink"};
  std::vector<std::string> got;
  for (const Value& lesson : lessons["lessons"]) {
    got.push_back(lesson.value("id", ""));
    EXPECT_FALSE(lesson.value("title", "").empty()) << got.back();
    EXPECT_FALSE(lesson.value("q", "").empty()) << got.back();
    ASSERT_TRUE(lesson["points"].is_array() && lesson["a"].is_array()) << got.back();
    EXPECT_EQ(lesson["points"].size(), 4u) << got.back();
    EXPECT_EQ(lesson["a"].size(), 3u) << got.back();
    ASSERT_TRUE(lesson["right"].is_number_integer()) << got.back();
    int right = lesson["right"].get<int>();
    EXPECT_TRUE(right >= 0 && right < static_cast<int>(lesson["a"].size())) << got.back();
    EXPECT_EQ(right, 1) << got.back();
    // The answers can be told apart.
    std::set<std::string> answers;
    for (const Value& answer : lesson["a"]) answers.insert(answer.get<std::string>());
    EXPECT_EQ(answers.size(), 3u) << got.back();
  }
  EXPECT_EQ(got, ids);
  std::vector<std::string> places;
  for (const Value& place : lessons["help"]) {
    places.push_back(place.value("where", ""));
    ASSERT_TRUE(place["lines"].is_array() && !place["lines"].empty()) << places.back();
    for (const Value& line : place["lines"]) {
      // The places are named in words; no web address.
      std::string text = line.get<std::string>();
      EXPECT_EQ(text.find("http"), std::string::npos) << text;
      EXPECT_EQ(text.find("www."), std::string::npos) << text;
    }
  }
  EXPECT_EQ(places, (std::vector<std::string>{"India", "United Arab Emirates", "Everywhere"}));
}

}  // namespace page_test
}  // namespace windows::desk

#pragma once

// The page the window shows: one HTML text with its style and script, carried in the program,
// into which the user manual and the lessons are put as ready data when the program starts.

#include <string>
#include <string_view>

namespace windows::desk {

// Where the page's script expects the two data texts; only the first occurrence is replaced.
inline constexpr std::string_view kManualMark = "/*MANUAL*/null";
inline constexpr std::string_view kLessonsMark = "/*LESSONS*/null";
inline constexpr std::string_view kPrivacyMark = "/*PRIVACY*/''";

// The page with the manual, the lessons and the privacy page's address in place (the address
// is named in a toast where the browser view cannot open it). Each is written again with the
// JSON rules' escapes, so no text of theirs can close the page's script element.
std::string Page(std::string_view privacyAddress);

// The two data texts as the program carries them.
std::string_view Manual();
std::string_view Lessons();

}  // namespace windows::desk

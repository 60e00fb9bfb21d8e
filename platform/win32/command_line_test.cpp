#include "platform/win32/command_line.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/win32/handle.h"

namespace command_line_test {

using platform::win32::CommandLine;
using platform::win32::QuoteArgument;

// The items the system's own parser reads from a command line.
std::vector<std::wstring> parsed(const std::wstring& line) {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &n);
  std::vector<std::wstring> items;
  if (argv == nullptr) return items;
  for (int i = 0; i < n; ++i) items.emplace_back(argv[i]);
  LocalFree(argv);
  return items;
}

TEST(CommandLine, QuotesByTheRuntimesRulesAndRoundTrips) {
  struct Case {
    std::wstring arg;
    std::wstring written;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\"", L"\"\\\"\""},
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
      {L"C:\\plain\\", L"C:\\plain\\"},
      {L"a\\\\b", L"a\\\\b"},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""},
      {L"/TR", L"/TR"},
      {L"\"C:\\Program Files\\Corvane\\corvane.exe\" --safe-clean",
       L"\"\\\"C:\\Program Files\\Corvane\\corvane.exe\\\" --safe-clean\""},
      {L"& | < > ^", L"\"& | < > ^\""},
      {L"\u65e5\u672c", L"\u65e5\u672c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "argument of " << c.arg.size() << " characters, written " << c.written.size());
    EXPECT_EQ(QuoteArgument(c.arg), c.written);
    auto items = parsed(L"x.exe " + QuoteArgument(c.arg));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], c.arg);
  }
}

TEST(CommandLine, EveryArgumentIsOneItemAndTheProgramIsReadWhole) {
  std::vector<std::wstring> args = {L"", L"a b", L"\\\\", L"\\\"", L"end\\"};
  auto items = parsed(CommandLine(L"C:\\Program Files\\Tool\\tool.exe", args));
  ASSERT_EQ(items.size(), args.size() + 1);
  EXPECT_EQ(items[0], L"C:\\Program Files\\Tool\\tool.exe");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(items[i + 1], args[i]) << i;
}

}  // namespace command_line_test

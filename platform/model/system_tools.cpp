#include "platform/model/system_tools.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "platform/winpath.h"

namespace platform::model {
namespace {

constexpr std::string_view kVolumeCaches = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches";

std::vector<std::string> splitBars(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    size_t bar = text.find('|');
    std::string_view part = base::TrimSpace(text.substr(0, bar));
    if (!part.empty()) parts.emplace_back(part);
    text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
  }
  return parts;
}

// "*" any run, "?" one character, without regard to case.
bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (size_t i = 0; i <= name.size(); ++i) {
      if (matches(pattern.substr(1), name.substr(i))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  bool same = pattern[0] == '?' || base::AsciiLower(pattern.substr(0, 1)) == base::AsciiLower(name.substr(0, 1));
  return same && matches(pattern.substr(1), name.substr(1));
}

void deleteBelow(const platform::Files& files, const std::string& folder, const std::vector<std::string>& patterns) {
  auto entries = files.List(folder);
  if (!entries) return;
  for (const auto& e : *entries) {
    std::string path = winpath::Join(folder, e.name);
    if (e.info.type == FileType::Folder) {
      deleteBelow(files, path, patterns);
    } else if (e.info.type == FileType::Regular &&
               std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& p) { return matches(p, e.name); })) {
      (void)files.Delete(path);
    }
  }
}

bool isFlag(const std::string& arg, std::string_view flag) { return base::AsciiLower(arg) == base::AsciiLower(flag); }

}  // namespace

ToolOutcome RunCleanMgr(const platform::Registry& registry, const platform::Files& files,
                        const std::vector<std::string>& args) {
  constexpr std::string_view kSageRun = "/sagerun:";
  if (args.size() != 1 || !base::AsciiLower(args[0]).starts_with(kSageRun)) return {"", 1};
  std::string_view digits = std::string_view(args[0]).substr(kSageRun.size());
  unsigned set = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), set);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || set > 9999) return {"", 1};
  char mark[32];
  std::snprintf(mark, sizeof mark, "StateFlags%04u", set);
  auto categories = registry.SubKeys(Hive::LocalMachine, kVolumeCaches);
  if (!categories) return {"", 0};
  for (const std::string& category : *categories) {
    std::string key = std::string(kVolumeCaches) + "\\" + category;
    auto flag = registry.GetNumber(Hive::LocalMachine, key, mark);
    if (!flag || *flag != 2) continue;
    auto folders = registry.GetText(Hive::LocalMachine, key, "Folder");
    if (!folders) continue;
    auto list = registry.GetText(Hive::LocalMachine, key, "FileList");
    std::vector<std::string> patterns = list ? splitBars(*list) : std::vector<std::string>{};
    if (patterns.empty()) patterns = {"*"};
    for (const std::string& folder : splitBars(*folders)) {
      if (winpath::IsAbs(folder)) deleteBelow(files, folder, patterns);
    }
  }
  return {"", 0};
}

ToolOutcome RunDism(const platform::Files& files, const std::string& windowsFolder,
                    const std::vector<std::string>& args) {
  auto has = [&](std::string_view flag) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return isFlag(a, flag); });
  };
  if (!has("/Online") || !has("/Cleanup-Image") || !has("/StartComponentCleanup")) {
    return {"Error: 87\r\n\r\nThe option is unknown.\r\n", 87};
  }
  deleteBelow(files, winpath::Join(windowsFolder, "WinSxS\\Superseded"), {"*"});
  return {"", 0};
}

}  // namespace platform::model

#include "platform/model/shell.h"

#include <array>

#include "base/json.h"
#include "platform/model/known_folders.h"
#include "platform/model/state_file.h"
#include "platform/model/state_lock.h"
#include "platform/winpath.h"

namespace platform::model {
namespace {

// The link schemes a fresh Windows has a handler for.
constexpr std::array<std::string_view, 8> kSchemes = {
    "http", "https", "mailto", "ms-settings", "windowsdefender", "ms-windows-store", "file", "ms-availablenetworks"};

struct openedRecord {
  std::string target;
  std::string args;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("target", &openedRecord::target), Field("args", &openedRecord::args)};
  }
};

// The scheme of a link ("ms-settings" of "ms-settings:storagepolicies"); empty when the target is
// no link. One letter before the colon is a drive, not a scheme.
std::string_view schemeOf(std::string_view target) {
  size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};
  std::string_view scheme = target.substr(0, colon);
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(scheme[0])) return {};
  for (char c : scheme) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return scheme;
}

}  // namespace

ModelShell::ModelShell(StandInPc pc, const platform::Files& files) : pc_(std::move(pc)), files_(files) {}

bool ModelShell::opens(std::string_view target) const {
  if (std::string_view scheme = schemeOf(target); !scheme.empty()) {
    for (auto known : kSchemes) {
      if (winpath::EqualFold(scheme, known)) return true;
    }
    return false;
  }
  if (winpath::IsAbs(target)) return files_.Info(target).has_value();
  if (target.empty() || target.find_first_of("\\/:") != std::string_view::npos) return false;
  ModelKnownFolders known(pc_, files_);
  std::string name(target);
  bool bare = winpath::Base(name).find('.') == std::string_view::npos;
  for (auto id : {KnownFolder::System, KnownFolder::Windows}) {
    auto folder = known.Configured(id);
    if (!folder || folder->empty()) continue;
    for (const std::string& candidate : {name, bare ? name + ".exe" : std::string()}) {
      if (candidate.empty()) continue;
      auto info = files_.InfoFollow(winpath::Join(*folder, candidate));
      if (info && info->type == FileType::Regular) return true;
    }
  }
  return false;
}

base::Result<> ModelShell::Open(std::string_view target, std::string_view args) {
  if (target.find('\0') != std::string_view::npos || args.find('\0') != std::string_view::npos || !opens(target)) {
    return base::Fail("shell: cannot open " + std::string(target));
  }
  std::string file = pc_.StatePath("shell/opened.json");
  StateLock lock(file);
  base::List<openedRecord> opened;
  if (auto text = ReadState(file); text) {
    auto read = base::json::Decode<base::List<openedRecord>>(*text);
    if (!read) return base::Fail(base::Wrap("shell", read.error()));
    opened = std::move(*read);
  } else if (!text.error().IsNotFound()) {
    return base::Fail(base::Wrap("shell", text.error()));
  }
  opened.push_back({std::string(target), std::string(args)});
  if (auto w = WriteState(file, base::json::Encode(opened)); !w) return base::Fail(base::Wrap("shell", w.error()));
  return {};
}

std::vector<Opened> ModelShell::Opened() const {
  std::string file = pc_.StatePath("shell/opened.json");
  StateLock lock(file);
  std::vector<model::Opened> out;
  auto text = ReadState(file);
  if (!text) return out;
  auto read = base::json::Decode<base::List<openedRecord>>(*text);
  if (!read) return out;
  for (auto& r : *read) out.push_back({std::move(r.target), std::move(r.args)});
  return out;
}

}  // namespace platform::model

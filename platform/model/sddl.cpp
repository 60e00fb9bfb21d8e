#include "platform/model/sddl.h"

#include <algorithm>
#include <charconv>

namespace platform::model {
namespace {

base::Result<uint32_t> rightsOf(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    uint32_t mask = 0;
    auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), mask, 16);
    if (ec != std::errc() || end != text.data() + text.size())
      return base::Fail("sddl: bad rights " + std::string(text));
    uint32_t out = 0;
    if (mask & 0x80000001u) out |= kRightRead;   // generic read, read data
    if (mask & 0x40000002u) out |= kRightWrite;  // generic write, write data
    if (mask & 0x20000020u) out |= kRightExecute;
    if (mask & 0x10000000u) out = kRightAll;
    return out;
  }
  if (text.size() % 2 != 0) return base::Fail("sddl: bad rights " + std::string(text));
  uint32_t out = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    std::string_view r = text.substr(i, 2);
    if (r == "GA" || r == "FA") {
      out |= kRightAll;
    } else if (r == "GR" || r == "FR") {
      out |= kRightRead;
    } else if (r == "GW" || r == "FW") {
      out |= kRightWrite;
    } else if (r == "GX" || r == "FX") {
      out |= kRightExecute;
    } else {
      return base::Fail("sddl: bad rights " + std::string(text));
    }
  }
  return out;
}

bool accountText(std::string_view s) {
  if (s.size() == 2) return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return s.starts_with("S-1-") && s.find_first_not_of("S-0123456789") == std::string_view::npos;
}

base::Result<Ace> aceOf(std::string_view body) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    size_t semi = body.find(';', from);
    parts.push_back(body.substr(from, semi == std::string_view::npos ? std::string_view::npos : semi - from));
    if (semi == std::string_view::npos) break;
    from = semi + 1;
  }
  if (parts.size() != 6 || (parts[0] != "A" && parts[0] != "D") || !accountText(parts[5])) {
    return base::Fail("sddl: bad entry (" + std::string(body) + ")");
  }
  auto granted = rightsOf(parts[2]);
  if (!granted) return base::Fail(granted.error());
  return Ace{parts[0] == "A", std::string(parts[1]), std::string(parts[2]), std::string(parts[5]), *granted};
}

bool isOthers(std::string_view account) {
  return account == "WD" || account == "AU" || account == "BU" || account == "IU";
}

}  // namespace

base::Result<Descriptor> ParseSddl(std::string_view text) {
  Descriptor d;
  size_t i = 0;
  bool any = false;
  while (i < text.size()) {
    if (text.substr(i, 2) == "O:" || text.substr(i, 2) == "G:") {
      bool owner = text[i] == 'O';
      size_t end = text.find(':', i + 2);
      end = end == std::string_view::npos ? text.size() : end - 1;
      std::string_view account = text.substr(i + 2, end - i - 2);
      if (!accountText(account)) return base::Fail("sddl: bad account " + std::string(account));
      if (owner) d.owner = std::string(account);
      i = end;
      any = true;
      continue;
    }
    if (text.substr(i, 2) != "D:" || d.hasDacl) return base::Fail("sddl: not a security descriptor");
    d.hasDacl = true;
    any = true;
    i += 2;
    while (i < text.size() && text[i] != '(' && text[i] != ':') d.daclFlags.push_back(text[i++]);
    if (d.daclFlags.find_first_not_of("PAIR") != std::string::npos) return base::Fail("sddl: bad list flags");
    while (i < text.size() && text[i] == '(') {
      size_t close = text.find(')', i);
      if (close == std::string_view::npos) return base::Fail("sddl: unclosed entry");
      auto ace = aceOf(text.substr(i + 1, close - i - 1));
      if (!ace) return base::Fail(ace.error());
      d.aces.push_back(std::move(*ace));
      i = close + 1;
    }
  }
  if (!any) return base::Fail("sddl: not a security descriptor");
  return d;
}

std::string DaclText(const Descriptor& d) {
  std::string out = "D:" + d.daclFlags;
  for (const auto& a : d.aces) {
    out += "(" + std::string(a.allow ? "A" : "D") + ";" + a.flags + ";" + a.rights + ";;;" + a.account + ")";
  }
  return out;
}

bool Grants(const Descriptor& d, const std::vector<std::string>& accounts, uint32_t wanted) {
  uint32_t left = wanted;
  for (const auto& a : d.aces) {
    if (std::find(accounts.begin(), accounts.end(), a.account) == accounts.end()) continue;
    if (!a.allow && (a.granted & left) != 0) return false;
    if (a.allow) left &= ~a.granted;
    if (left == 0) return true;
  }
  return false;
}

uint32_t ModeFor(const Descriptor& d, bool folder) {
  uint32_t others = 0;
  for (const auto& a : d.aces) {
    if (a.allow && isOthers(a.account)) others |= a.granted;
  }
  uint32_t mode = folder ? 0700 : 0600;
  if (others & kRightRead) mode |= folder ? 0055 : 0044;
  if (others & kRightWrite) mode |= 0022;
  return mode;
}

}  // namespace platform::model

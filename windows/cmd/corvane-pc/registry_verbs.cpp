#include <charconv>
#include <ostream>

#include "base/encoding.h"
#include "platform/model/registry.h"
#include "windows/cmd/corvane-pc/verbs.h"

namespace windows::pc {
namespace {

using platform::Hive;
using platform::model::RegistryType;

base::Result<Hive> hiveOf(std::string_view name) {
  if (name == "HKLM" || name == "HKEY_LOCAL_MACHINE") return Hive::LocalMachine;
  if (name == "HKCU" || name == "HKEY_CURRENT_USER") return Hive::CurrentUser;
  return base::Fail("no hive " + std::string(name) + " (HKLM or HKCU)");
}

template <typename T>
base::Result<T> number(std::string_view text) {
  T v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return base::Fail("not a number: " + std::string(text));
  return v;
}

// A text value as it is, a number in decimal, binary bytes in hex.
int getValue(const Context& ctx, Args args) {
  auto hive = hiveOf(args[0]);
  if (!hive) return ctx.Fail(hive.error());
  platform::model::ModelRegistry reg(*ctx.Pc(), true);
  auto type = reg.TypeOf(*hive, args[1], args[2]);
  if (!type) return ctx.Fail(type.error());
  switch (*type) {
    case RegistryType::Text:
    case RegistryType::ExpandText: {
      auto v = reg.GetText(*hive, args[1], args[2]);
      if (!v) return ctx.Fail(v.error());
      ctx.Out() << *v << "\n";
      return 0;
    }
    case RegistryType::Binary: {
      auto v = reg.GetBinary(*hive, args[1], args[2]);
      if (!v) return ctx.Fail(v.error());
      ctx.Out() << base::HexEncode(std::string_view(reinterpret_cast<const char*>(v->data()), v->size())) << "\n";
      return 0;
    }
    case RegistryType::Dword:
    case RegistryType::Qword: {
      auto v = reg.GetNumber(*hive, args[1], args[2]);
      if (!v) return ctx.Fail(v.error());
      ctx.Out() << *v << "\n";
      return 0;
    }
  }
  return ctx.Fail("unknown value type");
}

base::Result<> setTyped(platform::model::ModelRegistry& reg, Hive hive, Args args) {
  const std::string& key = args[1];
  const std::string& name = args[2];
  std::string_view type = args[3];
  const std::string& value = args[4];
  if (type == "sz") return reg.SetText(hive, key, name, value);
  if (type == "expand_sz") return reg.SetText(hive, key, name, value, true);
  if (type == "dword") {
    auto n = number<uint32_t>(value);
    if (!n) return base::Fail(n.error());
    return reg.SetNumber(hive, key, name, *n);
  }
  if (type == "qword") {
    auto n = number<uint64_t>(value);
    if (!n) return base::Fail(n.error());
    return reg.SetQword(hive, key, name, *n);
  }
  if (type == "binary") {
    auto bytes = base::HexDecode(value);
    if (!bytes) return base::Fail(bytes.error());
    return reg.SetBinary(hive, key, name, std::vector<uint8_t>(bytes->begin(), bytes->end()));
  }
  return base::Fail("no value type " + std::string(type) + " (sz, expand_sz, dword, qword or binary)");
}

int setValue(const Context& ctx, Args args) {
  auto hive = hiveOf(args[0]);
  if (!hive) return ctx.Fail(hive.error());
  platform::model::ModelRegistry reg(*ctx.Pc(), true);
  if (auto r = setTyped(reg, *hive, args); !r) return ctx.Fail(r.error());
  return 0;
}

constexpr Verb kVerbs[] = {
    {"reg-get", "HIVE KEY NAME", "prints a registry value (HIVE is HKLM or HKCU; binary values in hex)", 3, 3, true,
     getValue},
    {"reg-set", "HIVE KEY NAME TYPE VALUE",
     "sets a registry value, making its key (TYPE is sz, expand_sz, dword, qword or binary in hex)", 5, 5, true,
     setValue},
};

}  // namespace

std::span<const Verb> RegistryVerbs() { return kVerbs; }

}  // namespace windows::pc

#include "platform/win32/registry.h"

#include "base/windows_api.h"

#include <cstring>

#include "base/text.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// The longest names the registry allows, with room for the closing NUL.
constexpr DWORD kMaxKeyName = 256;
constexpr DWORD kMaxValueName = 16384;

// The 64-bit view: a 32-bit build would otherwise be redirected to WOW6432Node.
constexpr REGSAM kView = KEY_WOW64_64KEY;

HKEY rootOf(Hive hive) { return hive == Hive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::string where(Hive hive, std::string_view key) {
  std::string h = hive == Hive::LocalMachine ? "HKLM" : "HKCU";
  return key.empty() ? h : h + "\\" + std::string(key);
}

std::string valueLabel(std::string_view name) {
  return name.empty() ? std::string("default value") : "value " + std::string(name);
}

// The key path as the registry takes it: one trailing separator is dropped; a leading one or
// an empty element between two is refused rather than left to the system's own reading.
base::Result<std::wstring> widePath(std::string_view key) {
  std::string_view k = key;
  if (!k.empty() && k.back() == '\\') k.remove_suffix(1);
  bool bad = (!key.empty() && k.empty()) || k.starts_with('\\') || k.ends_with('\\') ||
             k.find("\\\\") != std::string_view::npos;
  if (bad) return base::Fail("registry: bad key path " + base::Quote(key));
  auto wide = Widen(k);
  if (!wide) return base::Fail(base::Wrap("registry: bad key path " + base::Quote(key), wide.error()));
  return wide;
}

base::Result<std::wstring> wideName(std::string_view name) {
  auto wide = Widen(name);
  if (!wide) return base::Fail(base::Wrap("registry: bad value name " + base::Quote(name), wide.error()));
  return wide;
}

base::Result<RegistryKey> openKey(Hive hive, std::string_view key, REGSAM access) {
  auto path = widePath(key);
  if (!path) return base::Fail(path.error());
  HKEY raw = nullptr;
  LSTATUS rc = RegOpenKeyExW(rootOf(hive), path->c_str(), 0, access | kView, &raw);
  if (rc != ERROR_SUCCESS) return base::Fail(Win32Error("registry: open " + where(hive, key), rc));
  return RegistryKey(raw);
}

// Opens the key for writing values, making it and the keys above it when missing.
base::Result<RegistryKey> createKey(Hive hive, std::string_view key) {
  auto path = widePath(key);
  if (!path) return base::Fail(path.error());
  HKEY raw = nullptr;
  LSTATUS rc = RegCreateKeyExW(rootOf(hive), path->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | kView,
                               nullptr, &raw, nullptr);
  if (rc != ERROR_SUCCESS) return base::Fail(Win32Error("registry: create " + where(hive, key), rc));
  return RegistryKey(raw);
}

struct stored {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

// The value's data when it is of one of the allowed types (RRF_RT_* flags); another stored
// type is a wrong-type error naming what was wanted.
base::Result<stored> readValue(Hive hive, std::string_view key, std::string_view name, DWORD allowed,
                               std::string_view want) {
  auto k = openKey(hive, key, KEY_QUERY_VALUE);
  if (!k) return base::Fail(k.error());
  auto wname = wideName(name);
  if (!wname) return base::Fail(wname.error());
  std::string what = "registry: read " + valueLabel(name) + " in " + where(hive, key);
  stored out;
  DWORD size = 0;
  LSTATUS rc = RegGetValueW(k->Get(), nullptr, wname->c_str(), allowed | RRF_NOEXPAND, &out.type, nullptr, &size);
  // The value may grow between asking its size and reading it: ask again until it fits.
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    out.data.resize(size + sizeof(wchar_t));
    size = static_cast<DWORD>(out.data.size());
    rc = RegGetValueW(k->Get(), nullptr, wname->c_str(), allowed | RRF_NOEXPAND, &out.type, out.data.data(), &size);
    if (rc == ERROR_SUCCESS) {
      out.data.resize(size);
      return out;
    }
  }
  if (rc == ERROR_UNSUPPORTED_TYPE) {
    return base::Fail(base::WrongType("registry: the " + valueLabel(name) + " in " + where(hive, key) + " is not " +
                                      std::string(want)));
  }
  return base::Fail(Win32Error(what, rc));
}

base::Result<> writeValue(Hive hive, std::string_view key, std::string_view name, DWORD type, const void* data,
                          size_t bytes) {
  auto wname = wideName(name);
  if (!wname) return base::Fail(wname.error());
  if (bytes > MAXDWORD) return base::Fail("registry: the value is too large");
  auto k = createKey(hive, key);
  if (!k) return base::Fail(k.error());
  LSTATUS rc =
      RegSetValueExW(k->Get(), wname->c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(bytes));
  if (rc != ERROR_SUCCESS) {
    return base::Fail(Win32Error("registry: write " + valueLabel(name) + " in " + where(hive, key), rc));
  }
  return {};
}

// Calls next(index, buffer, &length) from 0 until the registry has no more, collecting the names.
template <typename Next>
base::Result<std::vector<std::string>> enumerate(DWORD capacity, const std::string& what, Next next) {
  std::vector<std::string> names;
  std::wstring buffer(capacity, L'\0');
  for (DWORD i = 0;; ++i) {
    DWORD length = capacity;
    LSTATUS rc = next(i, buffer.data(), &length);
    if (rc == ERROR_NO_MORE_ITEMS) return names;
    if (rc != ERROR_SUCCESS) return base::Fail(Win32Error(what, rc));
    names.push_back(Narrow(std::wstring_view(buffer.data(), length)));
  }
}

}  // namespace

base::Result<std::vector<std::string>> Win32Registry::SubKeys(Hive hive, std::string_view key) const {
  auto k = openKey(hive, key, KEY_ENUMERATE_SUB_KEYS);
  if (!k) return base::Fail(k.error());
  return enumerate(kMaxKeyName, "registry: list the keys of " + where(hive, key),
                   [&](DWORD i, wchar_t* name, DWORD* length) {
                     return RegEnumKeyExW(k->Get(), i, name, length, nullptr, nullptr, nullptr, nullptr);
                   });
}

base::Result<std::vector<std::string>> Win32Registry::ValueNames(Hive hive, std::string_view key) const {
  auto k = openKey(hive, key, KEY_QUERY_VALUE);
  if (!k) return base::Fail(k.error());
  return enumerate(kMaxValueName, "registry: list the values of " + where(hive, key),
                   [&](DWORD i, wchar_t* name, DWORD* length) {
                     return RegEnumValueW(k->Get(), i, name, length, nullptr, nullptr, nullptr, nullptr);
                   });
}

base::Result<std::string> Win32Registry::GetText(Hive hive, std::string_view key, std::string_view name) const {
  auto v = readValue(hive, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, "text");
  if (!v) return base::Fail(v.error());
  std::wstring_view text(reinterpret_cast<const wchar_t*>(v->data.data()), v->data.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
  return Narrow(text);
}

base::Result<std::vector<uint8_t>> Win32Registry::GetBinary(Hive hive, std::string_view key,
                                                            std::string_view name) const {
  auto v = readValue(hive, key, name, RRF_RT_REG_BINARY, "binary");
  if (!v) return base::Fail(v.error());
  return std::move(v->data);
}

base::Result<uint64_t> Win32Registry::GetNumber(Hive hive, std::string_view key, std::string_view name) const {
  // Not RRF_RT_DWORD: that one lets a four-byte REG_BINARY pass as a number.
  auto v = readValue(hive, key, name, RRF_RT_REG_DWORD | RRF_RT_REG_QWORD, "a number");
  if (!v) return base::Fail(v.error());
  if (v->type == REG_DWORD && v->data.size() == sizeof(DWORD)) {
    DWORD n;
    std::memcpy(&n, v->data.data(), sizeof n);
    return n;
  }
  if (v->type == REG_QWORD && v->data.size() == sizeof(uint64_t)) {
    uint64_t n;
    std::memcpy(&n, v->data.data(), sizeof n);
    return n;
  }
  return base::Fail("registry: the " + valueLabel(name) + " in " + where(hive, key) + " has a bad size");
}

base::Result<> Win32Registry::SetText(Hive hive, std::string_view key, std::string_view name, std::string_view text,
                                      bool expand) {
  auto wide = Widen(text);
  if (!wide) return base::Fail(base::Wrap("registry: write " + valueLabel(name), wide.error()));
  // The stored text carries its closing NUL, as every reader of the registry expects.
  return writeValue(hive, key, name, expand ? REG_EXPAND_SZ : REG_SZ, wide->c_str(),
                    (wide->size() + 1) * sizeof(wchar_t));
}

base::Result<> Win32Registry::SetBinary(Hive hive, std::string_view key, std::string_view name,
                                        const std::vector<uint8_t>& bytes) {
  return writeValue(hive, key, name, REG_BINARY, bytes.data(), bytes.size());
}

base::Result<> Win32Registry::SetNumber(Hive hive, std::string_view key, std::string_view name, uint32_t number) {
  DWORD n = number;
  return writeValue(hive, key, name, REG_DWORD, &n, sizeof n);
}

base::Result<> Win32Registry::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
  auto wname = wideName(name);
  if (!wname) return base::Fail(wname.error());
  auto k = openKey(hive, key, KEY_SET_VALUE);
  if (!k) return base::Fail(k.error());
  LSTATUS rc = RegDeleteValueW(k->Get(), wname->c_str());
  if (rc != ERROR_SUCCESS) {
    return base::Fail(Win32Error("registry: delete " + valueLabel(name) + " in " + where(hive, key), rc));
  }
  return {};
}

base::Result<> Win32Registry::DeleteKey(Hive hive, std::string_view key) {
  auto path = widePath(key);
  if (!path) return base::Fail(path.error());
  if (path->empty()) return base::Fail("registry: the hive " + where(hive, "") + " itself cannot be deleted");
  // The tree is deleted through its parent, so that the key itself goes too.
  size_t cut = path->rfind(L'\\');
  std::string parent = cut == std::wstring::npos ? std::string() : Narrow(std::wstring_view(*path).substr(0, cut));
  std::wstring leaf = cut == std::wstring::npos ? *path : path->substr(cut + 1);
  auto k = openKey(hive, parent, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE);
  if (!k) return base::Fail(k.error());
  LSTATUS rc = RegDeleteTreeW(k->Get(), leaf.c_str());
  if (rc != ERROR_SUCCESS) return base::Fail(Win32Error("registry: delete " + where(hive, key), rc));
  return {};
}

}  // namespace platform::win32

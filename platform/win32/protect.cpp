#include "platform/win32/protect.h"

#include "base/windows_api.h"
// dpapi.h needs windows.h first.
#include <dpapi.h>

#include <climits>

#include "platform/win32/handle.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

constexpr DWORD kFlags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN;

base::Result<DATA_BLOB> blobOf(std::string_view bytes) {
  if (bytes.size() > UINT_MAX) return base::Fail("protect: too many bytes");
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(bytes.size());
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return in;
}

// The system's output, copied out and its memory wiped before it is freed.
std::string take(DATA_BLOB& out) {
  LocalMemory owned(out.pbData);
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  return bytes;
}

}  // namespace

base::Result<std::string> Win32Protect::Seal(std::string_view bytes) const {
  auto in = blobOf(bytes);
  if (!in) return base::Fail(in.error());
  DATA_BLOB out{};
  if (!CryptProtectData(&*in, nullptr, nullptr, nullptr, nullptr, kFlags, &out)) {
    return base::Fail(LastError("protect: sealing failed"));
  }
  return take(out);
}

base::Result<std::string> Win32Protect::Unseal(std::string_view blob) const {
  auto in = blobOf(blob);
  if (!in) return base::Fail(in.error());
  DATA_BLOB out{};
  if (!CryptUnprotectData(&*in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return base::Fail(LastError("protect"));
  }
  return take(out);
}

}  // namespace platform::win32

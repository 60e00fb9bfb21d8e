#include "platform/win32/sessions.h"

#include "base/windows_api.h"
// After windows.h, which they need.
#include <sddl.h>
#include <wtsapi32.h>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

inline void freeWts(void* p) { WTSFreeMemory(p); }
using WtsMemory = Owned<void*, freeWts, nullptr>;

std::string sessionText(DWORD session, WTS_INFO_CLASS what) {
  wchar_t* text = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &text, &bytes) || text == nullptr) {
    return {};
  }
  WtsMemory owned(text);
  return Narrow(text);
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  LocalMemory owned(text);
  return Narrow(text);
}

// The SID of the user of a session's token; empty when the caller may not ask for the token.
std::string tokenSid(DWORD session) {
  HANDLE raw = nullptr;
  if (!WTSQueryUserToken(session, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) return {};
  return sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::string nameSid(const std::string& account) {
  auto wide = Widen(account);
  if (!wide) return {};
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use;
  LookupAccountNameW(nullptr, wide->c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return {};
  std::vector<unsigned char> sid(sidSize);
  std::wstring domain(domainSize, L'\0');
  if (!LookupAccountNameW(nullptr, wide->c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) return {};
  return sidText(sid.data());
}

}  // namespace

base::Result<std::vector<SignedInSession>> SignedInSessions() {
  WTS_SESSION_INFOW* list = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) {
    return base::Fail(LastError("sessions"));
  }
  WtsMemory owned(list);
  std::vector<SignedInSession> out;
  for (DWORD i = 0; i < count; ++i) {
    DWORD id = list[i].SessionId;
    std::string user = sessionText(id, WTSUserName);
    if (user.empty()) continue;
    std::string domain = sessionText(id, WTSDomainName);
    SignedInSession s;
    s.session = id;
    s.account = domain.empty() ? user : domain + "\\" + user;
    s.sid = tokenSid(id);
    if (s.sid.empty()) s.sid = nameSid(s.account);
    s.active = list[i].State == WTSActive;
    out.push_back(std::move(s));
  }
  return out;
}

base::Result<std::string> AccountOfSid(std::string_view sid) {
  auto wide = Widen(sid);
  if (!wide || sid.find('\0') != std::string_view::npos) return base::Fail("account: not a SID");
  PSID raw = nullptr;
  if (!ConvertStringSidToSidW(wide->c_str(), &raw)) return base::Fail(LastError("account: " + std::string(sid)));
  LocalMemory owned(raw);
  DWORD nameSize = 0, domainSize = 0;
  SID_NAME_USE use;
  LookupAccountSidW(nullptr, raw, nullptr, &nameSize, nullptr, &domainSize, &use);
  if (nameSize == 0) return base::Fail(LastError("account: " + std::string(sid)));
  std::wstring name(nameSize, L'\0'), domain(domainSize, L'\0');
  if (!LookupAccountSidW(nullptr, raw, name.data(), &nameSize, domain.data(), &domainSize, &use)) {
    return base::Fail(LastError("account: " + std::string(sid)));
  }
  name.resize(nameSize);
  domain.resize(domainSize);
  return domain.empty() ? Narrow(name) : Narrow(domain) + "\\" + Narrow(name);
}

bool RunningAsAdministrator() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins)) {
    return false;
  }
  BOOL member = FALSE;
  bool admin = CheckTokenMembership(nullptr, admins, &member) && member;
  HANDLE raw = nullptr;
  if (!admin && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    Handle token(raw);
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (GetTokenInformation(token.Get(), TokenLinkedToken, &linked, sizeof linked, &size) && linked.LinkedToken) {
      Handle full(linked.LinkedToken);
      admin = CheckTokenMembership(full.Get(), admins, &member) && member;
    }
  }
  FreeSid(admins);
  return admin;
}

}  // namespace platform::win32

#include "platform/win32/protect.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/scratch_folder.h"

namespace protect_test {

using platform::win32::Handle;
using platform::win32::Win32Protect;
using platform::win32::testing::ScratchFolder;

// The child's side of the cross-process case: started by the parent with the blob's file
// named in the environment, it unseals the blob and writes the bytes beside it.
constexpr char kBlobVariable[] = "CORVANE_TEST_SEALED_BLOB";

constexpr char kSecret[] = "the profile's private key";

// Each byte of the blob changed in turn: the blob and the result of unsealing it.
std::vector<std::pair<size_t, base::Result<std::string>>> changedBytes(const std::string& sealed) {
  std::vector<std::pair<size_t, base::Result<std::string>>> out;
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string changed = sealed;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    out.emplace_back(i, Win32Protect().Unseal(changed));
  }
  return out;
}

TEST(Win32Protect, SealsAndUnsealsAndNeverUnsealsAChangedBlobToOtherBytes) {
  Win32Protect protect;
  for (std::string bytes : {std::string("x"), std::string("{\"key\":\"secret\"}"), std::string(70000, '\0')}) {
    auto sealed = protect.Seal(bytes);
    ASSERT_TRUE(sealed) << sealed.error().What();
    if (bytes.size() > 1) {
      EXPECT_EQ(sealed->find(bytes), std::string::npos);  // no plain copy inside
    }
    auto open = protect.Unseal(*sealed);
    ASSERT_TRUE(open) << open.error().What();
    EXPECT_EQ(*open, bytes);
  }
  auto sealed = protect.Seal(kSecret);
  ASSERT_TRUE(sealed);
  EXPECT_NE(*protect.Seal(kSecret), *sealed);  // fresh salt each time
  auto changes = changedBytes(*sealed);
  for (const auto& [at, open] : changes) {
    if (open) {
      EXPECT_EQ(*open, kSecret) << "byte " << at;
    }
  }
  // The sealed bytes and their signature, at the blob's end, are never taken changed.
  for (size_t at = sealed->size() - 48; at < sealed->size(); ++at) EXPECT_FALSE(changes[at].second) << "byte " << at;
  auto refused = protect.Unseal(sealed->substr(0, sealed->size() - 1));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().What().starts_with("protect: ")) << refused.error().What();
  EXPECT_FALSE(protect.Unseal(""));
  EXPECT_FALSE(protect.Unseal("not a blob at all"));
}

TEST(WinProtectHeader, EveryChangedByteIsRefused) {
  auto sealed = Win32Protect().Seal(kSecret);
  ASSERT_TRUE(sealed);
  for (const auto& [at, open] : changedBytes(*sealed)) EXPECT_FALSE(open) << "byte " << at;
}

TEST(Win32Protect, AnotherProcessUnsealsWhatThisOneSealed) {
  ScratchFolder s;
  Win32Protect protect;
  auto sealed = protect.Seal("shared with the desktop program");
  ASSERT_TRUE(sealed);
  s.Write("blob", *sealed);

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=WinProtectChild.*";
  SetEnvironmentVariableW(L"CORVANE_TEST_SEALED_BLOB", s.Wide("blob").c_str());
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &child);
  SetEnvironmentVariableW(L"CORVANE_TEST_SEALED_BLOB", nullptr);
  ASSERT_TRUE(started) << GetLastError();
  Handle process(child.hProcess), thread(child.hThread);
  WaitForSingleObject(process.Get(), INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.Get(), &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(s.Read("blob.unsealed"), "shared with the desktop program");
}

TEST(WinProtectChild, UnsealsTheBlobItIsGiven) {
  const char* blob = std::getenv(kBlobVariable);
  if (blob == nullptr) GTEST_SKIP() << "run by Win32Protect.AnotherProcessUnsealsWhatThisOneSealed";
  std::string path(blob);
  Handle in(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(in);
  std::string sealed(1 << 16, '\0');
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(in.Get(), sealed.data(), static_cast<DWORD>(sealed.size()), &got, nullptr));
  sealed.resize(got);
  auto open = Win32Protect().Unseal(sealed);
  ASSERT_TRUE(open) << open.error().What();
  Handle out(CreateFileA((path + ".unsealed").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD wrote = 0;
  ASSERT_TRUE(WriteFile(out.Get(), open->data(), static_cast<DWORD>(open->size()), &wrote, nullptr));
}

}  // namespace protect_test

#include <gtest/gtest.h>

#include "platform/win32/mutexes.h"
#include "platform/win32/test_peers/peer_process.h"
#include "platform/win32/test_peers/peers.h"

namespace mutexes_test {

using platform::win32::Win32Mutexes;
using platform::win32::peers::PeerProcess;
using platform::win32::peers::UniqueName;
namespace peers = platform::win32::peers;

DWORD createInAnotherProcess(const std::string& name) {
  PeerProcess peer(L"win32_ipc_peer.exe", {"mutex", name});
  EXPECT_TRUE(peer.Started());
  return peer.Wait();
}

TEST(Win32Mutexes, AnotherProcessSeesTheNameTakenUntilTheHolderLetsGo) {
  std::string name = "Local\\" + UniqueName("corvane-test");
  {
    Win32Mutexes holder;
    ASSERT_EQ(holder.Create(name).value(), true);
    EXPECT_EQ(createInAnotherProcess(name), static_cast<DWORD>(peers::kMutexTaken));
  }
  EXPECT_EQ(createInAnotherProcess(name), static_cast<DWORD>(peers::kMutexNew));
}

TEST(Win32Mutexes, NamesInTheirNamespaces) {
  std::string stem = UniqueName("corvane-test");
  Win32Mutexes mutexes;
  struct Case {
    std::string name;
    bool isNew;
  } cases[] = {
      {"Local\\" + stem, true},
      {"Local\\" + stem, false},
      {stem, false},  // a name without a prefix is the session's own
      {"Global\\" + stem, true},
      {"Global\\" + stem, false},
  };
  for (const auto& c : cases) {
    auto created = mutexes.Create(c.name);
    ASSERT_TRUE(created) << c.name << ": " << created.error().What();
    EXPECT_EQ(*created, c.isNew) << c.name;
  }
  for (std::string bad : {std::string(""), "Local\\" + stem + "\\inner", "Elsewhere\\" + stem}) {
    EXPECT_FALSE(mutexes.Create(bad)) << bad;
  }
}

}  // namespace mutexes_test

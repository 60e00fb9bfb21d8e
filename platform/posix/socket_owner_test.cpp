#include "platform/socket_owner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/net.h"

namespace platform {
namespace socket_owner_test {

// Connections of this process and of a child to a listener here: each far end is told by its
// own process, and ends the table does not hold by none.
TEST(SocketOwner, TellsTheProcessAtTheFarEnd) {
  auto listener = ListenTcp({base::Address::Loopback4(), 0});
  ASSERT_TRUE(listener);
  // The child is made before this process's own connection, so that it never holds that one
  // too: a walk of the process table could meet the child first when its number wrapped below
  // ours. It dials once told to, after our own connection is accepted.
  int go[2], ready[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    char c = 0;
    (void)!read(go[0], &c, 1);
    auto theirs = DialTcp((*listener)->Addr(), base::seconds(2));
    c = theirs ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  auto mine = DialTcp((*listener)->Addr(), base::seconds(2));
  ASSERT_TRUE(mine);
  auto mineHere = (*listener)->Accept();
  ASSERT_TRUE(mineHere);
  (void)!write(go[1], "x", 1);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto childHere = (*listener)->Accept();
  ASSERT_TRUE(childHere);

  std::vector<TcpEnds> ends{
      {(*mineHere)->LocalAddr(), (*mineHere)->RemoteAddr()},
      {(*childHere)->LocalAddr(), (*childHere)->RemoteAddr()},
      {(*mineHere)->LocalAddr(), {base::Address::Loopback4(), 1}},
  };
  auto pids = LocalPeerProcesses(ends);
  (void)!write(done[1], "x", 1);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_EQ(pids[0], static_cast<uint32_t>(getpid()));
  EXPECT_EQ(pids[1], static_cast<uint32_t>(child));
  EXPECT_EQ(pids[2], 0u);
  EXPECT_TRUE(LocalPeerProcesses({}).empty());
}

}  // namespace socket_owner_test
}  // namespace platform

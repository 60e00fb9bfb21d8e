#include "windows/desk/guard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/model/mutexes.h"
#include "platform/posix/test_pc.h"

namespace windows::desk {
namespace guard_test {

class BrokenMutexes final : public platform::NamedMutexes {
 public:
  base::Result<bool> Create(std::string_view) override { return base::Fail("mutex: out of resources"); }
};

// A second process of the same session holds the guard until told to let go.
class Holder {
 public:
  Holder(const platform::StandInPc& pc, uint32_t session, std::string_view name) {
    int ready[2];
    int release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      platform::model::ModelMutexes mutexes(pc, session);
      char held = Only(mutexes, name) ? 'y' : 'n';
      (void)!write(ready[1], &held, 1);
      char go;
      (void)!read(release[0], &go, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char held = 0;
    EXPECT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    held_ = held == 'y';
    release_ = release[1];
  }
  ~Holder() { End(); }
  bool Held() const { return held_; }
  // The holding process ends, and with it its hold.
  void End() {
    if (pid_ <= 0) return;
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int release_ = -1;
  bool held_ = false;
};

TEST(Guard, ASecondProcessOfTheSameSessionIsNotTheFirst) {
  platform::posix::TestPc pc;
  Holder first(pc.Pc(), 1, kWindowGuard);
  ASSERT_TRUE(first.Held());

  struct Case {
    uint32_t session;
    std::string_view name;
    bool only;
  };
  const Case whileHeld[] = {
      {1, kWindowGuard, false},            // the same mode in the same session
      {2, kWindowGuard, true},             // another signed-in user's session
      {1, kTrayGuard, true},               // another mode
      {1, "Global\\CorvaneWindow", true},  // the machine's namespace is another one
  };
  for (const auto& c : whileHeld) {
    platform::model::ModelMutexes mutexes(pc.Pc(), c.session);
    EXPECT_EQ(Only(mutexes, c.name), c.only) << c.session << " " << c.name;
  }

  first.End();
  platform::model::ModelMutexes after(pc.Pc(), 1);
  EXPECT_TRUE(Only(after, kWindowGuard));
  // Held now by this process for as long as the object lives.
  Holder late(pc.Pc(), 1, kWindowGuard);
  EXPECT_FALSE(late.Held());
}

TEST(Guard, AMutexThatCannotBeMadeCountsAsTheFirst) {
  BrokenMutexes broken;
  EXPECT_TRUE(Only(broken, kTrayGuard));
  platform::posix::TestPc pc;
  platform::model::ModelMutexes mutexes(pc.Pc(), 1);
  EXPECT_FALSE(mutexes.Create("Local\\a\\b").has_value());
  EXPECT_TRUE(Only(mutexes, "Local\\a\\b"));
}

TEST(Guard, TheSameNameTwiceInOneProcessExistsAlready) {
  platform::posix::TestPc pc;
  platform::model::ModelMutexes mutexes(pc.Pc(), 1);
  EXPECT_TRUE(Only(mutexes, kSafeCleanGuard));
  EXPECT_FALSE(Only(mutexes, kSafeCleanGuard));
}

}  // namespace guard_test
}  // namespace windows::desk

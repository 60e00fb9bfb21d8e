#include "windows/clean/folder_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace windows::clean {
namespace folder_pool_test {

// A folder of a made-up tree: its path, and how many folders each level below it holds.
struct Job {
  std::string path;
  std::vector<int> widths;
};

// Every job is done once, on a worker of the pool, whatever the tree's shape: wide, one long
// chain, or a single folder; with one thread, a few, or more than there is work for.
TEST(FolderPool, EveryJobIsDoneOnce) {
  struct Case {
    const char* shape;
    std::vector<int> widths;
    size_t jobs;
  };
  const std::vector<Case> cases{
      {"wide", {6, 5, 4, 3}, 1 + 6 + 30 + 120 + 360},
      {"chain", std::vector<int>(300, 1), 301},
      {"single", {}, 1},
  };
  for (const auto& c : cases) {
    for (size_t workers : {1u, 2u, 8u}) {
      std::mutex mu;
      std::multiset<std::string> done;
      std::vector<size_t> perWorker(workers);
      std::atomic<bool> outOfRange{false};
      WorkThrough(
          Job{"t", c.widths},
          [&](Job& job, std::vector<Job>& below, size_t me) {
            if (me >= workers) {
              outOfRange = true;
              return;
            }
            ++perWorker[me];  // each worker only ever touches its own
            {
              std::lock_guard lock(mu);
              done.insert(job.path);
            }
            if (job.widths.empty()) return;
            std::vector<int> rest(job.widths.begin() + 1, job.widths.end());
            for (int i = 0; i < job.widths.front(); ++i) below.push_back(Job{job.path + "/" + std::to_string(i), rest});
          },
          workers);
      EXPECT_FALSE(outOfRange) << c.shape << " " << workers;
      EXPECT_EQ(done.size(), c.jobs) << c.shape << " " << workers;
      EXPECT_EQ(std::set<std::string>(done.begin(), done.end()).size(), c.jobs) << c.shape << " " << workers;
      size_t total = 0;
      for (size_t n : perWorker) total += n;
      EXPECT_EQ(total, c.jobs) << c.shape << " " << workers;
    }
  }
}

}  // namespace folder_pool_test
}  // namespace windows::clean

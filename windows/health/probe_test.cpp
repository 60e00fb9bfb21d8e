#include <gtest/gtest.h>

#include "windows/health/probe.h"

namespace windows::health {
namespace probe_test {

TEST(HealthParse, TakesWhatPowerShellWrites) {
  struct Case {
    std::string_view name;
    std::string text;
    size_t disks, gpus, topMem, topCpu;
  } cases[] = {
      {"lists", R"({"disks":[{"n":"C:"},{"n":"D:"}],"gpus":[],"topMem":[{"n":"a"}],"topCpu":[]})", 2, 0, 1, 0},
      {"single objects", R"({"disks":{"n":"C:"},"gpus":{"n":"x"},"topMem":{"n":"a"},"topCpu":{"n":"b"}})", 1, 1, 1, 1},
      {"keys in other case", R"({"DISKS":{"n":"C:"},"Gpus":{"n":"x"},"TOPMEM":{"n":"a"},"topcpu":{"n":"b"}})", 1, 1, 1,
       1},
      {"byte-order mark and blanks", "  \xEF\xBB\xBF\r\n {\"disks\":{\"n\":\"C:\"}}\r\n", 1, 0, 0, 0},
      {"missing keys", "{}", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto probe = Parse(c.text);
    ASSERT_TRUE(probe) << c.name << ": " << probe.error().What();
    EXPECT_EQ(probe->Disks.size(), c.disks) << c.name;
    EXPECT_EQ(probe->GPUs.size(), c.gpus) << c.name;
    EXPECT_EQ(probe->TopMem.size(), c.topMem) << c.name;
    EXPECT_EQ(probe->TopCPU.size(), c.topCpu) << c.name;
  }
}

TEST(HealthParse, ReadsEveryKey) {
  auto probe =
      Parse(R"({"CPU":12,"cpuName":"Core i5","cores":8,"memTotal":16,"memFree":4,"boot":"2026-12-01T08:00:00.1234567Z",
    "bat":{"pct":80,"status":2,"mins":90,"full":40,"design":50,"cycles":300},"temp":61.5,"gpu":30,"gpuMem":7})");
  ASSERT_TRUE(probe) << probe.error().What();
  EXPECT_EQ(probe->CPU, 12);
  EXPECT_EQ(probe->CPUName, "Core i5");
  EXPECT_EQ(probe->Cores, 8);
  EXPECT_EQ(probe->MemFree, 4);
  EXPECT_EQ(probe->Boot, "2026-12-01T08:00:00.1234567Z");
  ASSERT_TRUE(probe->Bat);
  EXPECT_EQ(probe->Bat->Pct, 80);
  EXPECT_EQ(probe->Bat->Cycles, 300);
  EXPECT_EQ(probe->Temp, 61.5);
  EXPECT_EQ(probe->GPU, 30);
  EXPECT_EQ(probe->GPUMem, 7);
}

TEST(HealthParse, RefusesWhatIsNotOneObject) {
  for (std::string_view text : {"", "   ", "[]", "[{\"cpu\":1}]", "\"text\"", "{\"cpu\":", "{\"cpu\":\"busy\"}",
                                "WARNING: something\r\n{\"cpu\":1}"}) {
    auto probe = Parse(text);
    ASSERT_FALSE(probe) << text;
    EXPECT_EQ(probe.error().What(), NoAnswer) << text;
  }
}

}  // namespace probe_test
}  // namespace windows::health

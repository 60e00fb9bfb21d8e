#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/health/view.h"

namespace windows::health {
namespace check_test {

const base::Time Now = base::Time::FromCivil(2026, 12, 16, 12, 0, 0);

View viewOf(std::string_view json) {
  auto probe = Parse(json);
  EXPECT_TRUE(probe) << json;
  return Check(Now, probe ? *probe : Probe{});
}

struct Expected {
  std::string id, title, words;
  std::vector<Button> fix;
};

const Button TaskManager{"Open Task Manager", "open:taskmgr"};

TEST(HealthFindings, WordsAndButtons) {
  struct Case {
    std::string_view name;
    std::string probe;
    std::vector<Expected> findings;
  } cases[] = {
      {"healthy", R"({"cpu":20,"memTotal":100,"memFree":50,"temp":84.4,"boot":"2026-12-10T12:00:00Z"})", {}},
      {"hot, rounded",
       R"({"temp":85.6})",
       {{"hot",
         "This PC is running hot",
         "Windows reports 86 °C inside. Heat slows a PC down and wears it. Put it on a hard, flat surface, clear the air "
         "vents of dust, and close what is working hardest.",
         {TaskManager}}}},
      {"500 GiB drive with 60 GiB free", R"({"disks":{"n":"C:","free":64424509440,"size":536870912000}})", {}},
      {"500 GiB drive with 40 GiB free",
       R"({"disks":{"n":"C:","free":42949672960,"size":536870912000}})",
       {{"disk-C:",
         "Drive C: is almost full",
         "Only 40.0 GB of 500.0 GB is free. A nearly full drive makes Windows slow and stops updates. Clean up finds "
         "what can go.",
         {{"Open Clean up", "go:clean"}}}}},
      {"small drive below 5 GiB, drives in name order",
       R"({"disks":[{"n":"E:","free":4294967296,"size":17179869184},{"n":"D:","free":1073741824,"size":1099511627776}]})",
       {{"disk-D:",
         "Drive D: is almost full",
         "Only 1.0 GB of 1024.0 GB is free. A nearly full drive makes Windows slow and stops updates. Clean up finds "
         "what can go.",
         {{"Open Clean up", "go:clean"}}},
        {"disk-E:",
         "Drive E: is almost full",
         "Only 4.0 GB of 16.0 GB is free. A nearly full drive makes Windows slow and stops updates. Clean up finds "
         "what can go.",
         {{"Open Clean up", "go:clean"}}}}},
      {"memory with its top names",
       R"({"memTotal":1000,"memFree":100,"topMem":[{"n":"chrome","v":9},{"n":"Teams#2","v":8},{"n":"code","v":7},{"n":"x","v":1}]})",
       {{"memory",
         "Memory is almost full",
         "Programs may feel slow because Windows has to move memory to the disk. Close programs or browser tabs you are "
         "not using. Using the most right now: chrome, Teams, code.",
         {TaskManager}}}},
      {"memory, names stop at a nameless entry",
       R"({"memTotal":1000,"memFree":0,"topMem":[{"v":9},{"n":"a","v":1}]})",
       {{"memory",
         "Memory is almost full",
         "Programs may feel slow because Windows has to move memory to the disk. Close programs or browser tabs you are "
         "not using.",
         {TaskManager}}}},
      {"processor over 100, the same program twice",
       R"({"cpu":250,"cores":2,"topCpu":[{"n":"game#1","v":120},{"n":"game#2","v":60},{"n":"idle","v":1}]})",
       {{"cpu",
         "The processor is very busy",
         "The processor is working at full load right now. That is normal for a short while. If it stays this way, close "
         "the program that is working hardest. Working hardest right now: game, game.",
         {TaskManager}}}},
      {"graphics memory full hides the busy card",
       R"({"gpus":[{"n":"Card","ram":1000}],"gpuMem":900,"gpu":99})",
       {{"gpumem",
         "The graphics card's memory is almost full",
         "Games and video may stutter. Close other programs that draw a lot, such as browsers with many tabs, or lower "
         "the picture quality in the game.",
         {{"Open graphics settings", "open:graphics"}}}}},
      {"busy graphics card",
       R"({"gpus":{"n":"Card","ram":1000},"gpuMem":100,"gpu":95})",
       {{"gpu",
         "The graphics card is very busy",
         "That is normal in a game or while a video is made. If nothing like that is open, Task Manager shows which "
         "program is using it.",
         {TaskManager}}}},
      {"low and worn battery",
       R"({"bat":{"pct":15,"status":1,"full":29,"design":50}})",
       {{"batlow",
         "The battery is low",
         "Plug the charger in when you can. Until then, Windows' Battery saver makes what is left last longer.",
         {{"Open Battery saver", "open:battery"}}},
        {"batworn",
         "The battery holds less than it used to",
         "It now holds about 58% of what it held when new, so it runs down sooner. That is wear, not a fault. A service "
         "centre can fit a new one when the time on battery is too short for you.",
         {{"Open power settings", "open:power"}}}}},
      {"low battery while charging", R"({"bat":{"pct":10,"status":2}})", {}},
      {"two weeks up",
       R"({"boot":"2026-12-02T11:59:59.5Z"})",
       {{"uptime",
         "This PC has not restarted for a while",
         "Windows has been running for 14 days. A restart clears memory and finishes waiting updates. Save your work "
         "first.",
         {}}}},
      {"missing free memory tests nothing", R"({"memTotal":1000})", {}},
  };
  for (const Case& c : cases) {
    View v = viewOf(c.probe);
    ASSERT_EQ(v.Findings.size(), c.findings.size()) << c.name;
    for (size_t i = 0; i < c.findings.size(); ++i) {
      const Finding& got = v.Findings[i];
      const Expected& want = c.findings[i];
      EXPECT_EQ(got.ID, want.id) << c.name;
      EXPECT_EQ(got.Title, want.title) << c.name;
      EXPECT_EQ(got.Words, want.words) << c.name;
      EXPECT_EQ(std::vector<Button>(got.Fix.begin(), got.Fix.end()), want.fix) << c.name;
    }
  }
}

TEST(HealthView, Measurements) {
  View cpuHigh = viewOf(R"({"cpu":250})");
  EXPECT_EQ(cpuHigh.CPU, 100);
  EXPECT_EQ(viewOf(R"({"cpu":-4})").CPU, 0);
  EXPECT_FALSE(viewOf("{}").CPU);

  EXPECT_EQ(viewOf(R"({"memTotal":100,"memFree":30})").MemUsed, 70);
  EXPECT_EQ(viewOf(R"({"memTotal":100,"memFree":130})").MemUsed, 0);

  View disks =
      viewOf(R"({"disks":[{"n":"D:","free":1,"size":2},{"n":"C:","free":1,"size":4},{"n":"E:","free":5,"size":4},
    {"n":"F:","free":0,"size":0},{"n":"G:","size":10}]})");
  ASSERT_EQ(disks.Disks.size(), 2u);
  EXPECT_EQ(disks.Disks[0].N, "C:");
  EXPECT_EQ(disks.Disks[1].N, "D:");

  EXPECT_EQ(viewOf(R"({"boot":"2026-12-17T12:00:00Z"})").UpDays, 0) << "a start in the future";
  EXPECT_EQ(viewOf(R"({"boot":"2026-12-06T12:00:00.0000000+00:00"})").UpDays, 10);
  EXPECT_EQ(viewOf(R"({"boot":"last week"})").UpDays, 0);

  View top = viewOf(R"({"cores":4,"topCpu":[{"n":"a","v":10},{"n":"b","v":3}],"topMem":[{"n":"m","v":5}]})");
  EXPECT_EQ(std::vector<Proc>(top.TopCPU.begin(), top.TopCPU.end()), (std::vector<Proc>{{"a", 2}}));
  EXPECT_EQ(std::vector<Proc>(top.TopMem.begin(), top.TopMem.end()), (std::vector<Proc>{{"m", 5}}));
}

TEST(HealthView, Battery) {
  struct Case {
    std::string_view bat;
    std::string json;  // the view's battery, or empty for none
  } cases[] = {
      {R"({"pct":100,"status":2})", R"({"pct":100,"state":"full"})"},
      {R"({"pct":60,"status":6})", R"({"pct":60,"state":"charging"})"},
      {R"({"pct":60,"status":3})", R"({"pct":60,"state":"full"})"},
      {R"({"pct":60,"status":1,"mins":3000})", R"({"pct":60,"state":"battery"})"},
      {R"({"pct":60,"status":1,"mins":2879})", R"({"pct":60,"state":"battery","mins":2879})"},
      {R"({"pct":60,"status":2,"mins":90})", R"({"pct":60,"state":"charging"})"},
      {R"({"pct":60,"status":1,"full":60,"design":50,"cycles":12})",
       R"({"pct":60,"state":"battery","holds":100,"cycles":12})"},
      {R"({"pct":60,"status":1,"full":60,"design":0,"cycles":0})", R"({"pct":60,"state":"battery"})"},
      {R"({"pct":101,"status":1})", ""},
      {R"({"status":1})", ""},
  };
  for (const Case& c : cases) {
    View v = viewOf(std::string(R"({"bat":)") + std::string(c.bat) + "}");
    EXPECT_EQ(v.Battery ? base::json::Encode(*v.Battery) : "", c.json) << c.bat;
  }
}

TEST(HealthView, GraphicsCards) {
  View cards = viewOf(R"({"gpus":[{"n":"  Card A ","ram":100},{"n":"Card B"}],"gpu":120,"gpuMem":40})");
  EXPECT_EQ(base::json::Encode(cards.GPUs),
            R"([{"name":"Card A","memTotal":100,"load":100,"memUsed":40},{"name":"Card B"}])");

  View blankFirst = viewOf(R"({"gpus":[{"n":" "},{"n":"Card B","ram":100}],"gpu":99,"gpuMem":99})");
  EXPECT_EQ(base::json::Encode(blankFirst.GPUs), R"([{"name":"Card B","memTotal":100}])");
  EXPECT_TRUE(blankFirst.Findings.empty());
}

TEST(HealthView, WrittenWithEmptyListsAndTheTime) {
  View v = viewOf("{}");
  std::string json = base::json::Encode(v);
  EXPECT_EQ(json, R"({"memUsed":0,"memTotal":0,"disks":[],"gpus":[],"upDays":0,"topMem":[],"topCpu":[],"findings":[],)"
                  R"("when":")" +
                      base::FormatRfc3339(Now) + R"("})");
  View known = viewOf(R"({"cpu":0,"cpuName":"Core","cores":2,"temp":40.5})");
  EXPECT_THAT(base::json::Encode(known), ::testing::StartsWith(R"({"cpu":0,"cpuName":"Core","cores":2,)"));
  EXPECT_THAT(base::json::Encode(known), ::testing::HasSubstr(R"("temp":40.5,)"));
}

}  // namespace check_test
}  // namespace windows::health

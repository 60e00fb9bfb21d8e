// From a probe to the view: each part of the view from its own measurements, then the
// findings in their fixed order, each tested only on what the probe told.

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "windows/health/view.h"

namespace windows::health {

namespace {

constexpr int64_t FiveGiB = int64_t{5} << 30;
constexpr double GiB = 1024.0 * 1024.0 * 1024.0;

// a times 100 divided by b, in whole numbers; wide enough that no measure overflows.
int64_t percentOf(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<__int128>(a) * 100 / b); }

int64_t heldPercent(int64_t v) { return v < 1 ? 0 : std::min<int64_t>(v, 100); }

std::string gigabytes(int64_t bytes) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / GiB);
  return buf;
}

std::string wholeNumber(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

Button taskManager() { return {"Open Task Manager", "open:taskmgr"}; }

Finding finding(std::string id, std::string title, std::string words, std::optional<Button> fix = std::nullopt) {
  Finding f{std::move(id), std::move(title), std::move(words), {}};
  if (fix) f.Fix.push_back(std::move(*fix));
  return f;
}

// The first three names at most, up to the first entry without one, each without the
// "#" and number Windows adds to a second instance.
std::string topNames(const base::List<Proc>& procs) {
  std::string out;
  int taken = 0;
  for (const Proc& p : procs) {
    if (taken == 3 || p.N.empty()) break;
    if (taken++ > 0) out += ", ";
    out += std::string_view(p.N).substr(0, p.N.find('#'));
  }
  return out;
}

std::string withTop(std::string words, std::string_view lead, const base::List<Proc>& procs) {
  std::string names = topNames(procs);
  if (!names.empty()) words += std::string(lead) + names + ".";
  return words;
}

int64_t upDays(std::string_view boot, base::Time now) {
  auto started = base::ParseRfc3339(boot);
  if (!started || *started > now) return 0;
  return std::chrono::duration_cast<std::chrono::hours>(now - *started).count() / 24;
}

std::optional<Battery> battery(const std::optional<RawBat>& bat) {
  if (!bat || !bat->Pct || *bat->Pct < 0 || *bat->Pct > 100) return std::nullopt;
  Battery b;
  b.Pct = *bat->Pct;
  int64_t s = bat->Status;
  if (s == 2 || (s >= 6 && s <= 9)) {
    b.State = b.Pct == 100 ? "full" : "charging";
  } else if (s == 3) {
    b.State = "full";
  } else {
    b.State = "battery";
  }
  if (b.State == "battery" && bat->Mins >= 1 && bat->Mins <= 2879) b.Mins = bat->Mins;
  if (bat->Full && bat->Design && *bat->Full > 0 && *bat->Design > 0) {
    b.Holds = std::min<int64_t>(percentOf(*bat->Full, *bat->Design), 100);
  }
  if (bat->Cycles && *bat->Cycles > 0) b.Cycles = *bat->Cycles;
  return b;
}

void graphics(const Probe& probe, View& v) {
  for (size_t i = 0; i < probe.GPUs.size(); ++i) {
    std::string_view name = base::TrimSpace(probe.GPUs[i].N);
    if (name.empty()) continue;
    GPU card{std::string(name), probe.GPUs[i].Ram > 0 ? probe.GPUs[i].Ram : 0, {}, {}};
    if (i == 0) {
      if (probe.GPU) card.Load = heldPercent(*probe.GPU);
      if (probe.GPUMem && *probe.GPUMem >= 0) card.MemUsed = *probe.GPUMem;
    }
    v.GPUs.push_back(std::move(card));
  }
}

void measure(const Probe& probe, base::Time now, View& v) {
  v.CPUName = probe.CPUName;
  v.Cores = probe.Cores;
  v.MemTotal = probe.MemTotal;
  v.Temp = probe.Temp;
  v.When = now;
  if (probe.MemTotal > 0 && probe.MemFree && *probe.MemFree >= 0 && *probe.MemFree <= probe.MemTotal) {
    v.MemUsed = probe.MemTotal - *probe.MemFree;
  }
  if (probe.CPU) v.CPU = heldPercent(*probe.CPU);
  for (const Disk& d : probe.Disks) {
    if (d.Size > 0 && d.Free >= 0 && d.Free <= d.Size) v.Disks.push_back(d);
  }
  std::stable_sort(v.Disks.begin(), v.Disks.end(), [](const Disk& a, const Disk& b) { return a.N < b.N; });
  v.UpDays = upDays(probe.Boot, now);
  v.TopMem.insert(v.TopMem.end(), probe.TopMem.begin(), probe.TopMem.end());
  for (const Proc& p : probe.TopCPU) {
    int64_t share = probe.Cores > 0 ? p.V / probe.Cores : p.V;
    if (share > 0) v.TopCPU.push_back(Proc{p.N, share});
  }
  v.Battery = battery(probe.Bat);
  graphics(probe, v);
}

void hot(View& v) {
  if (!v.Temp || *v.Temp < 85) return;
  v.Findings.push_back(finding("hot", "This PC is running hot",
                               "Windows reports " + wholeNumber(*v.Temp) +
                                   " °C inside. Heat slows a PC down and wears it. Put it on a hard, flat surface, "
                                   "clear the air vents of dust, and close what is working hardest.",
                               taskManager()));
}

void drives(View& v) {
  for (const Disk& d : v.Disks) {
    if (percentOf(d.Free, d.Size) >= 10 && d.Free >= FiveGiB) continue;
    v.Findings.push_back(finding("disk-" + d.N, "Drive " + d.N + " is almost full",
                                 "Only " + gigabytes(d.Free) + " of " + gigabytes(d.Size) +
                                     " is free. A nearly full drive makes Windows slow and stops updates. Clean up "
                                     "finds what can go.",
                                 Button{"Open Clean up", "go:clean"}));
  }
}

void memory(View& v, const Probe& probe) {
  if (v.MemTotal <= 0 || percentOf(v.MemUsed, v.MemTotal) < 90) return;
  v.Findings.push_back(finding("memory", "Memory is almost full",
                               withTop("Programs may feel slow because Windows has to move memory to the disk. Close "
                                       "programs or browser tabs you are not using.",
                                       " Using the most right now: ", probe.TopMem),
                               taskManager()));
}

void processor(View& v) {
  if (!v.CPU || *v.CPU < 90) return;
  v.Findings.push_back(finding("cpu", "The processor is very busy",
                               withTop("The processor is working at full load right now. That is normal for a short "
                                       "while. If it stays this way, close the program that is working hardest.",
                                       " Working hardest right now: ", v.TopCPU),
                               taskManager()));
}

void graphicsCard(View& v) {
  if (v.GPUs.empty()) return;
  const GPU& first = v.GPUs.front();
  if (first.MemUsed && first.MemTotal > 0 && percentOf(*first.MemUsed, first.MemTotal) >= 90) {
    v.Findings.push_back(finding("gpumem", "The graphics card's memory is almost full",
                                 "Games and video may stutter. Close other programs that draw a lot, such as browsers "
                                 "with many tabs, or lower the picture quality in the game.",
                                 Button{"Open graphics settings", "open:graphics"}));
  } else if (first.Load && *first.Load >= 95) {
    v.Findings.push_back(finding("gpu", "The graphics card is very busy",
                                 "That is normal in a game or while a video is made. If nothing like that is open, "
                                 "Task Manager shows which program is using it.",
                                 taskManager()));
  }
}

void batteryFindings(View& v) {
  if (!v.Battery) return;
  const Battery& b = *v.Battery;
  if (b.State == "battery" && b.Pct <= 15) {
    v.Findings.push_back(finding("batlow", "The battery is low",
                                 "Plug the charger in when you can. Until then, Windows' Battery saver makes what is "
                                 "left last longer.",
                                 Button{"Open Battery saver", "open:battery"}));
  }
  if (b.Holds && *b.Holds < 60) {
    v.Findings.push_back(
        finding("batworn", "The battery holds less than it used to",
                "It now holds about " + std::to_string(*b.Holds) +
                    "% of what it held when new, so it runs down sooner. That is wear, not a fault. "
                    "A service centre can fit a new one when the time on battery is too short for you.",
                Button{"Open power settings", "open:power"}));
  }
}

void uptime(View& v) {
  if (v.UpDays < 14) return;
  v.Findings.push_back(
      finding("uptime", "This PC has not restarted for a while",
              "Windows has been running for " + std::to_string(v.UpDays) +
                  " days. A restart clears memory and finishes waiting updates. Save your work first."));
}

}  // namespace

View Check(base::Time now, const Probe& probe) {
  View v;
  measure(probe, now, v);
  hot(v);
  drives(v);
  memory(v, probe);
  processor(v);
  graphicsCard(v);
  batteryFindings(v);
  uptime(v);
  return v;
}

}  // namespace windows::health

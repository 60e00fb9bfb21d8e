#include "windows/clean/clean.h"

#include <algorithm>
#include <cstdio>

#include "windows/clean/bin.h"
#include "windows/clean/components.h"
#include "windows/clean/disk_cleanup.h"
#include "windows/clean/run_box.h"
#include "windows/clean/walk.h"

namespace windows::clean {
namespace {

bool chosen(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool windowsGroup(const Plan& p) { return p.Group == "windows" || p.Group == "advanced"; }

void addNote(std::string& notes, std::string_view note) {
  if (!notes.empty()) notes.push_back(' ');
  notes.append(note);
}

void step(const Places& places, std::string_view text, int64_t done, int64_t total) {
  if (places.progress) places.progress(text, done, total);
}

std::string restoreNote(const std::string& answer) {
  if (answer == "made") return "Windows made a restore point first.";
  if (answer == "recent") return "Windows made no new restore point, because it allows one a day; the last one stays.";
  return "Windows could not make a restore point (System Protection may be off), so the clean went on without one.";
}

std::string format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

Item withCounters(const Plan& plan, const Tally& tally) {
  Item item = plan;
  item.Bytes = tally.bytes;
  item.Files = tally.files;
  item.Left = tally.left;
  item.Rows = tally.rows;
  return item;
}

// The kind's Item, counted or cleaned.
Item tallied(const Plan& plan, const Places& places, base::Time now, Act act, const ListFn& list) {
  Tally tally(DiskOf(places), act, list, places.Protected);
  if (plan.recycle && tally.Cleaning()) {
    // Without a way to the bin, files that should go there are neither counted nor removed.
    if (!places.Recycle) return withCounters(plan, tally);
    tally.remove = places.Recycle;
  }
  if (plan.bin) TallyBin(places, tally);
  if (plan.runbox) TallyRunBox(places, tally, list);
  if (ByDiskCleanup(plan)) tally.act = Act::Count;  // Windows removes these files itself
  // The component store's clean-up tells what it took only afterwards.
  if (!plan.dism) Count(plan, tally, now, places);
  return withCounters(plan, tally);
}

}  // namespace

Item CountKind(const Plan& plan, const Places& places, base::Time now, const ListFn& list) {
  return tallied(plan, places, now, Act::Count, list);
}

Item CleanKind(const Plan& plan, const Places& places, base::Time now) {
  return tallied(plan, places, now, Act::Clean, nullptr);
}

std::vector<Item> Scan(const std::vector<Plan>& plans, base::Time now, const Places& places) {
  std::vector<Item> items;
  for (const auto& plan : plans) items.push_back(CountKind(plan, places, now));
  return items;
}

Files List(const std::vector<Plan>& plans, std::string_view id, base::Time now, const Places& places) {
  Files out;
  out.ID = std::string(id);
  auto it = std::find_if(plans.begin(), plans.end(), [&](const Plan& p) { return p.ID == id; });
  if (it == plans.end()) {
    out.Words = "This kind is not on the list.";
    return out;
  }
  if (it->bin) {
    out.Words = "The recycle bin shows its own files. Open it from the desktop to see them.";
    return out;
  }
  if (it->dism) {
    out.Words = "Windows decides which old parts can go, so there is no list before.";
    return out;
  }
  if (!it->sage.empty()) {
    out.Words =
        "Windows' own Disk Cleanup removes these. The list shows what is there now; Windows may keep some of it.";
  }
  std::vector<FileRow> rows;
  CountKind(*it, places, now, [&](std::string_view path, int64_t bytes) {
    rows.push_back(FileRow{std::string(path), bytes});
  });
  std::sort(rows.begin(), rows.end(), [](const FileRow& a, const FileRow& b) {
    return a.Bytes != b.Bytes ? a.Bytes > b.Bytes : a.Path < b.Path;
  });
  if (rows.size() > kListRows) {
    out.More = static_cast<int64_t>(rows.size() - kListRows);
    rows.resize(kListRows);
  }
  out.Rows = std::move(rows);
  return out;
}

RunAnswer Run(const std::vector<Plan>& plans, const std::vector<std::string>& ids, base::Time now, const Places& places,
              bool scheduled) {
  std::vector<const Plan*> picked;
  for (const auto& p : plans) {
    if (chosen(ids, p.ID)) picked.push_back(&p);
  }
  const auto n = static_cast<int64_t>(picked.size());
  RunAnswer answer;
  answer.items.resize(picked.size());

  bool needsPoint = std::any_of(picked.begin(), picked.end(), [](const Plan* p) { return windowsGroup(*p); });
  if (needsPoint && places.restorePoint && !scheduled) {
    step(places, "Asking Windows for a restore point", 0, n);
    addNote(answer.notes, restoreNote(places.restorePoint()));
  }

  std::vector<const Plan*> byTool;
  std::vector<Item*> byToolItems;
  for (size_t l = 0; l < picked.size(); ++l) {
    const Plan& plan = *picked[l];
    if (plan.dism) {
      answer.items[l] = plan;
    } else if (ByDiskCleanup(plan)) {
      byTool.push_back(&plan);
      byToolItems.push_back(&answer.items[l]);
      answer.items[l] = CountKind(plan, places, now);
    } else {
      step(places, plan.Name, static_cast<int64_t>(l), n);
      answer.items[l] = CleanKind(plan, places, now);
    }
  }

  if (!byTool.empty()) {
    step(places, "Windows' own files (Disk Cleanup)", n - static_cast<int64_t>(byTool.size()), n);
    if (!DiskCleanup(byTool, byToolItems, now, places)) {
      addNote(answer.notes, "Windows' own Disk Cleanup did not finish, so some of Windows' files are still there.");
    }
  }

  for (size_t l = 0; l < picked.size(); ++l) {
    if (!picked[l]->dism) continue;
    step(places, answer.items[l].Name, n - 1, n);
    if (!TidyComponents(answer.items[l], places)) {
      addNote(answer.notes, "Windows could not tidy its old update parts this time.");
    }
  }
  return answer;
}

std::string Size(int64_t n) {
  if (n >= 1073741824) return format("%.2f GB", static_cast<double>(n) / 1073741824.0);
  if (n >= 1048576) return format("%.1f MB", static_cast<double>(n) / 1048576.0);
  if (n < 1024) return format("%lld B", static_cast<long long>(n));
  return format("%lld KB", static_cast<long long>(n / 1024));
}

std::string Summary(const std::vector<Item>& items) {
  int64_t bytes = 0, files = 0, left = 0, rows = 0;
  bool refill = false;
  for (const auto& it : items) {
    bytes += it.Bytes;
    files += it.Files;
    left += it.Left;
    rows += it.Rows;
    refill = refill || (Refills(it.ID) && it.Files > 0);
  }
  if (files == 0 && left == 0 && rows == 0) return "There was nothing to clean.";
  std::string out;
  if (left == 0) {
    out = "Freed " + Size(bytes) + ".";
  } else if (files != 0 || rows != 0) {
    out = "Freed " + Size(bytes) + ". " + std::to_string(left) +
          " files are in use and were left; close your browser and other programs to clean them too.";
  } else {
    out = "Nothing could be deleted: " + std::to_string(left) +
          " files are in use. Close your browser and other programs, then try again.";
  }
  if (rows > 0) out += " Cookies were cleared, except for the sites you keep.";
  if (refill) out += " Caches fill again with normal use, so some of this space comes back over time.";
  return out;
}

}  // namespace windows::clean

#pragma once

// The device-health view the page shows: the measurements made readable, and the findings,
// each with its advice and the buttons that help.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/json_fields.h"
#include "base/time.h"
#include "windows/health/probe.h"

namespace windows::health {

// A finding's button: "open:" and a key of ButtonTargets, or "go:clean" for Clean up.
struct Button {
  std::string Label;
  std::string Do;

  bool operator==(const Button&) const = default;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("label", &Button::Label), Field("do", &Button::Do)};
  }
};

struct Finding {
  std::string ID;
  std::string Title;
  std::string Words;
  base::List<Button> Fix;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("id", &Finding::ID), Field("title", &Finding::Title), Field("words", &Finding::Words),
                      Field("fix", &Finding::Fix, Omit::Empty)};
  }
};

struct Battery {
  int64_t Pct = 0;
  std::string State;             // "charging", "full" or "battery"
  int64_t Mins = 0;              // minutes left on battery; 0 when not known
  std::optional<int64_t> Holds;  // percent of the design capacity a full charge holds now
  int64_t Cycles = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("pct", &Battery::Pct), Field("state", &Battery::State),
                      Field("mins", &Battery::Mins, Omit::Empty), Field("holds", &Battery::Holds, Omit::Empty),
                      Field("cycles", &Battery::Cycles, Omit::Empty)};
  }
};

struct GPU {
  std::string Name;
  int64_t MemTotal = 0;
  std::optional<int64_t> Load;     // only the first card's
  std::optional<int64_t> MemUsed;  // only the first card's

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("name", &GPU::Name), Field("memTotal", &GPU::MemTotal, Omit::Empty),
                      Field("load", &GPU::Load, Omit::Empty), Field("memUsed", &GPU::MemUsed, Omit::Empty)};
  }
};

struct View {
  std::optional<int64_t> CPU;
  std::string CPUName;
  int64_t Cores = 0;
  int64_t MemUsed = 0;
  int64_t MemTotal = 0;
  base::List<Disk> Disks{std::vector<Disk>{}};
  std::optional<health::Battery> Battery;
  std::optional<double> Temp;
  base::List<GPU> GPUs{std::vector<GPU>{}};
  int64_t UpDays = 0;
  base::List<Proc> TopMem{std::vector<Proc>{}};
  base::List<Proc> TopCPU{std::vector<Proc>{}};
  base::List<Finding> Findings{std::vector<Finding>{}};
  base::Time When;

  // A template, so that only the sources that read or write it analyse the table.
  template <typename V = View>
  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("cpu", &V::CPU, Omit::Empty),
                      Field("cpuName", &V::CPUName, Omit::Empty),
                      Field("cores", &V::Cores, Omit::Empty),
                      Field("memUsed", &V::MemUsed),
                      Field("memTotal", &V::MemTotal),
                      Field("disks", &V::Disks),
                      Field("battery", &V::Battery, Omit::Empty),
                      Field("temp", &V::Temp, Omit::Empty),
                      Field("gpus", &V::GPUs),
                      Field("upDays", &V::UpDays),
                      Field("topMem", &V::TopMem),
                      Field("topCpu", &V::TopCPU),
                      Field("findings", &V::Findings),
                      Field("when", &V::When)};
  }
};

// The view of one probe at `now`, its findings in a fixed order.
View Check(base::Time now, const Probe& probe);

}  // namespace windows::health

#pragma once

// What the health probe prints: one JSON object of measurements, every key optional, keys
// matched without regard to case. A key the probe left out stays unknown here, and whatever
// depends on it is left out of the view.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_fields.h"

namespace windows::health {

// A local fixed drive.
struct Disk {
  std::string N;      // the drive's name, such as "C:"
  int64_t Free = -1;  // bytes free; stays -1 when not given, which keeps the drive out of the view
  int64_t Size = 0;   // bytes

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("n", &Disk::N), Field("free", &Disk::Free), Field("size", &Disk::Size)};
  }
};

struct RawBat {
  std::optional<int64_t> Pct;     // charge left in percent
  int64_t Status = 0;             // Windows' battery status code
  int64_t Mins = 0;               // estimated minutes left
  std::optional<int64_t> Full;    // full-charge capacity
  std::optional<int64_t> Design;  // design capacity
  std::optional<int64_t> Cycles;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("pct", &RawBat::Pct),   Field("status", &RawBat::Status), Field("mins", &RawBat::Mins),
                      Field("full", &RawBat::Full), Field("design", &RawBat::Design), Field("cycles", &RawBat::Cycles)};
  }
};

struct RawGPU {
  std::string N;    // name
  int64_t Ram = 0;  // bytes of adapter memory

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("n", &RawGPU::N), Field("ram", &RawGPU::Ram)};
  }
};

// A process and its measure: bytes of memory, or percent of processor time.
struct Proc {
  std::string N;
  int64_t V = 0;

  bool operator==(const Proc&) const = default;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("n", &Proc::N), Field("v", &Proc::V)};
  }
};

struct Probe {
  std::optional<int64_t> CPU;  // load in percent over all processors
  std::string CPUName;
  int64_t Cores = 0;  // logical processors
  int64_t MemTotal = 0;
  std::optional<int64_t> MemFree;
  std::string Boot;  // the last start, RFC 3339
  base::List<Disk> Disks;
  std::optional<RawBat> Bat;
  std::optional<double> Temp;  // degrees Celsius
  base::List<RawGPU> GPUs;
  std::optional<int64_t> GPU;     // graphics load in percent
  std::optional<int64_t> GPUMem;  // bytes of graphics memory in use
  base::List<Proc> TopMem;
  base::List<Proc> TopCPU;

  // A template, so that only the sources that read or write it analyse the table.
  template <typename P = Probe>
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("cpu", &P::CPU),           Field("cpuName", &P::CPUName), Field("cores", &P::Cores),
                      Field("memTotal", &P::MemTotal), Field("memFree", &P::MemFree), Field("boot", &P::Boot),
                      Field("disks", &P::Disks),       Field("bat", &P::Bat),         Field("temp", &P::Temp),
                      Field("gpus", &P::GPUs),         Field("gpu", &P::GPU),         Field("gpuMem", &P::GPUMem),
                      Field("topMem", &P::TopMem),     Field("topCpu", &P::TopCPU)};
  }
};

inline constexpr std::string_view NoAnswer = "Windows did not answer the device health questions";

// Reads the probe's text. PowerShell writes a list of one as a bare object and may put a
// byte-order mark first; both are taken. Anything that is not one JSON object fails with
// NoAnswer.
base::Result<Probe> Parse(std::string_view text);

}  // namespace windows::health

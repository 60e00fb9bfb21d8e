// Adapters of the driver's library: each holds the library open and its adapter handle, which
// it closes (removing the adapter) when destroyed. Blocks pass through 8-byte aligned buffers,
// as the driver's records require, and are wiped after each call since they carry keys.

#include "platform/win32/wg_driver.h"

#include <cstring>
#include <vector>

#include "base/crypto.h"
#include "platform/wgconfig/block.h"
#include "platform/win32/wg_library.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// The library's logger has no context argument, so the one sink lives here.
std::mutex logMu;
std::function<void(std::string_view)> logSink;

void CALLBACK forwardLog(int level, uint64_t, const wchar_t* message) {
  std::lock_guard lock(logMu);
  if (!logSink || !message) return;
  std::string line = level == 2 ? "error: " : level == 1 ? "warning: " : "";
  logSink(line + Narrow(message));
}

// Bytes in storage aligned for the driver's 8-byte records.
class AlignedBlock {
 public:
  explicit AlignedBlock(size_t bytes) : words_((bytes + 7) / 8), size_(bytes) {}
  ~AlignedBlock() { base::SecureWipe(words_.data(), words_.size() * 8); }
  AlignedBlock(const AlignedBlock&) = delete;
  AlignedBlock& operator=(const AlignedBlock&) = delete;
  void* Data() { return words_.data(); }
  std::span<const uint8_t> Bytes(size_t n) const { return {reinterpret_cast<const uint8_t*>(words_.data()), n}; }
  size_t Size() const { return size_; }

 private:
  std::vector<uint64_t> words_;
  size_t size_;
};

class Win32WgAdapter final : public WgAdapter {
 public:
  Win32WgAdapter(std::shared_ptr<const WgLibrary> lib, WgAdapterHandle handle) : lib_(std::move(lib)), handle_(handle) {
    lib_->adapterLuid(handle_, &luid_);
  }
  ~Win32WgAdapter() override { lib_->closeAdapter(handle_); }

  uint64_t Luid() const override { return luid_; }

  base::Result<> SetConfiguration(const WgInterface& config) override {
    for (const auto& p : config.peers) {
      if (!(p.flags & kWgHasPublicKey)) return base::Fail("wireguard: a peer without a public key");
    }
    auto block = wgconfig::EncodeBlock(config);
    if (!block) return base::Fail(block.error());
    AlignedBlock aligned(block->size());
    std::memcpy(aligned.Data(), block->data(), block->size());
    wgconfig::WipeBlock(*block);
    if (!lib_->setConfiguration(handle_, aligned.Data(), static_cast<DWORD>(aligned.Size()))) {
      return base::Fail(LastError("wireguard: set the configuration"));
    }
    return {};
  }

  base::Result<WgInterface> GetConfiguration() override {
    // Room for one peer with a few ranges; the driver names the size it needs when that is short.
    DWORD bytes = wgconfig::kInterfaceSize + wgconfig::kPeerSize + 8 * wgconfig::kAllowedSize;
    for (int tries = 0; tries < 4; ++tries) {
      AlignedBlock block(bytes);
      DWORD size = bytes;
      if (lib_->getConfiguration(handle_, block.Data(), &size)) {
        if (size > bytes) return base::Fail("wireguard: the driver reported more than it was given room for");
        return wgconfig::DecodeBlock(block.Bytes(size));
      }
      DWORD code = ::GetLastError();
      if (code != ERROR_MORE_DATA || size <= bytes) {
        return base::Fail(Win32Error("wireguard: read the configuration", code));
      }
      bytes = size;  // the configuration grew between the calls: ask again
    }
    return base::Fail("wireguard: the configuration kept growing while it was read");
  }

  base::Result<> SetUp(bool up) override {
    if (!lib_->setAdapterState(handle_, up ? kWgAdapterUp : kWgAdapterDown)) {
      return base::Fail(LastError(up ? "wireguard: switch the adapter on" : "wireguard: switch the adapter off"));
    }
    return {};
  }

 private:
  std::shared_ptr<const WgLibrary> lib_;
  WgAdapterHandle handle_;
  uint64_t luid_ = 0;
};

}  // namespace

Win32WgDriver::Win32WgDriver(std::wstring library, std::function<void(std::string_view)> log)
    : file_(std::move(library)), log_(std::move(log)) {}

Win32WgDriver::~Win32WgDriver() {
  if (!logging_) return;
  lib_->setLogger(nullptr);
  std::lock_guard lock(logMu);
  logSink = nullptr;
}

base::Result<> Win32WgDriver::Load() {
  std::lock_guard lock(mu_);
  if (lib_) return {};
  auto lib = LoadWgLibrary(file_);
  if (!lib) return base::Fail(lib.error());
  lib_ = std::move(*lib);
  if (log_) {
    {
      std::lock_guard logLock(logMu);
      logSink = log_;
    }
    lib_->setLogger(forwardLog);
    logging_ = true;
  }
  return {};
}

base::Result<std::unique_ptr<WgAdapter>> Win32WgDriver::CreateAdapter(std::string_view name,
                                                                      std::string_view tunnelType,
                                                                      const Guid& requested) {
  if (auto r = Load(); !r) return base::Fail(base::Wrap("wireguard", r.error()));
  auto wideName = Widen(name);
  if (!wideName) return base::Fail(wideName.error());
  auto wideType = Widen(tunnelType);
  if (!wideType) return base::Fail(wideType.error());
  // Our identifier holds the bytes as they lie in memory, which is the system's GUID layout.
  GUID guid;
  static_assert(sizeof guid == sizeof requested.bytes);
  std::memcpy(&guid, requested.bytes.data(), sizeof guid);
  std::shared_ptr<const WgLibrary> lib;
  {
    std::lock_guard lock(mu_);
    lib = lib_;
  }
  WgAdapterHandle handle = lib->createAdapter(wideName->c_str(), wideType->c_str(), &guid);
  if (!handle) return base::Fail(LastError("wireguard: make the adapter " + std::string(name)));
  if (log_) (void)lib->setAdapterLogging(handle, kWgAdapterLogOn);
  return std::unique_ptr<WgAdapter>(std::make_unique<Win32WgAdapter>(std::move(lib), handle));
}

}  // namespace platform::win32

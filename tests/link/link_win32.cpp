// The tables of the Windows backends, linked whole with every other library.

#include <memory>
#include <tuple>

#include "base/time.h"
#include "platform/win32/files.h"
#include "platform/win32/ip_config.h"
#include "platform/win32/pipes.h"
#include "platform/win32/processes.h"
#include "platform/win32/recycle_bin.h"
#include "platform/win32/registry.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/sqlite.h"
#include "platform/win32/wfp_engine.h"
#include "platform/win32/wg_driver.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/win32/winhttp_client.h"

namespace link_win32 {

[[gnu::used]] const auto kWin32 = std::tuple{
    &platform::win32::Widen,
    &platform::win32::Narrow,
    &platform::win32::LastError,
    &platform::win32::NtStatusError,
    &platform::win32::PipePath,
    &platform::win32::OpenPipe,
    &platform::win32::OwnExecutablePath,
    &platform::win32::BinFolderItems,
    &platform::win32::SystemFilteringEngine,
    &platform::win32::SystemIpHelper,
    &std::make_unique<platform::win32::Win32Files>,
    &std::make_unique<platform::win32::Win32Registry>,
    &std::make_unique<platform::win32::Win32Sqlite>,
    &std::make_unique<platform::win32::Win32WgDriver>,
    &std::make_unique<platform::win32::Win32ServiceManager>,
    &std::make_unique<platform::win32::WinHttpClient, const base::Clock&>,
};

}  // namespace link_win32

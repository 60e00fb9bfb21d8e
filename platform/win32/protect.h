#pragma once

// Machine-scope data protection through the system's own (DPAPI): sealed for the local
// machine, with no prompt, description or extra entropy; the blob is the system's and kept as
// it is. A changed or cut blob fails to unseal, never unseals to other bytes.

#include "platform/protect.h"

namespace platform::win32 {

class Win32Protect final : public platform::Protect {
 public:
  base::Result<std::string> Seal(std::string_view bytes) const override;
  base::Result<std::string> Unseal(std::string_view blob) const override;
};

}  // namespace platform::win32

#pragma once

// Machine-scope data protection on the stand-in PC: AES-256-GCM under the PC's machine key,
// 32 random bytes in protect/machine.key that only root may read (made at the first seal).
// A blob is "CVDP", a 12-byte random nonce, the ciphertext and the 16-byte tag; a blob that
// was changed, cut or sealed under another PC's key fails to unseal with "the data is invalid".

#include "platform/protect.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

class ModelProtect final : public platform::Protect {
 public:
  explicit ModelProtect(StandInPc pc);

  base::Result<std::string> Seal(std::string_view bytes) const override;
  base::Result<std::string> Unseal(std::string_view blob) const override;

 private:
  // The machine key, made when missing and asked to.
  base::Result<std::string> key(bool make) const;

  StandInPc pc_;
};

}  // namespace platform::model

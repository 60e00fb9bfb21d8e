#pragma once

// The recycle bin of the stand-in PC. Each item is one folder under shell/recycle-bin/ holding
// the item itself (moved there whole, a link as a link) and record.json with where it came from.

#include <mutex>

#include "base/time.h"
#include "platform/recycle_bin.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

class ModelRecycleBin final : public platform::RecycleBin {
 public:
  ModelRecycleBin(StandInPc pc, const base::Clock& clock);

  base::Result<> Recycle(std::string_view path) override;
  base::Result<BinSize> Size() const override;
  base::Result<std::vector<BinItem>> Items() const override;
  base::Result<> Restore(std::string_view id) override;
  base::Result<> Empty() override;

 private:
  std::string store() const;

  StandInPc pc_;
  const base::Clock& clock_;
  mutable std::mutex mu_;
};

}  // namespace platform::model

#include "platform/model/network_state.h"

#include <algorithm>

#include "base/json.h"
#include "platform/model/owner.h"
#include "platform/model/state_file.h"
#include "platform/model/state_lock.h"

namespace platform::model {

base::Result<> ChangeNetwork(const StandInPc& pc, const std::function<base::Result<>(NetworkRecord&)>& edit) {
  std::string file = pc.StatePath("network/adapters.json");
  StateLock lock(file);
  if (!lock.Held()) return base::Fail("network: cannot lock the adapters' state");
  NetworkRecord n;
  std::string before;
  auto text = ReadState(file);
  if (text) {
    auto decoded = base::json::Decode<NetworkRecord>(*text);
    if (!decoded) return base::Fail(base::Wrap("network: the adapters' state is damaged", decoded.error()));
    n = std::move(*decoded);
    before = *text;
  } else if (!text.error().IsNotFound()) {
    return base::Fail(base::Wrap("network", text.error()));
  }
  std::erase_if(n.adapters, [](const AdapterRecord& a) { return !ProcessOwner{a.pid, a.started}.Alive(); });
  if (auto r = edit(n); !r) return r;
  std::string after = base::json::Encode(n);
  if (after == before) return {};
  if (auto w = WriteState(file, after); !w) return base::Fail(base::Wrap("network", w.error()));
  return {};
}

AdapterRecord* AdapterByLuid(NetworkRecord& n, uint64_t luid) {
  auto it = std::ranges::find_if(n.adapters, [&](const AdapterRecord& a) { return a.luid == luid; });
  return it == n.adapters.end() ? nullptr : &*it;
}

}  // namespace platform::model

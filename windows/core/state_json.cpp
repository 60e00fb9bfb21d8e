// The screen model's reader and writer, compiled once for every source that reads or writes it.
#include "base/json.h"
#include "windows/core/state.h"

template void base::json::detail::Emit(std::string&, const windows::core::State&, base::json::Style, int);
template base::Result<> base::json::detail::FromJson(const base::json::Value&, windows::core::State&);

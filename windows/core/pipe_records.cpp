#include "windows/core/pipe_records.h"

#include "base/json.h"

namespace windows::core {

Reply Answer(bool ok, std::string words) {
  Reply r;
  r.OK = ok;
  r.Words = std::move(words);
  return r;
}

}  // namespace windows::core

template void base::json::detail::Emit(std::string&, const windows::core::Request&, base::json::Style, int);
template base::Result<> base::json::detail::FromJson(const base::json::Value&, windows::core::Request&);
template void base::json::detail::Emit(std::string&, const windows::core::Reply&, base::json::Style, int);
template base::Result<> base::json::detail::FromJson(const base::json::Value&, windows::core::Reply&);

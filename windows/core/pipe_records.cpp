#include "windows/core/pipe_records.h"

namespace windows::core {

Reply Answer(bool ok, std::string words) {
  Reply r;
  r.OK = ok;
  r.Words = std::move(words);
  return r;
}

}  // namespace windows::core

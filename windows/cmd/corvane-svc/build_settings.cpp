#include "windows/cmd/corvane-svc/build_settings.h"

namespace windows::svcmain {

windows::svc::Build BuildSettings() {
  return {.Version = CORVANE_VERSION,
          .Code = windows::svc::ParseCode(CORVANE_CODE),
          .UpdateKey = CORVANE_UPDATE_KEY,
          .Support = CORVANE_SUPPORT,
          .UpdateSite = CORVANE_UPDATE_SITE,
          .RangeSite = CORVANE_RANGE_SITE};
}

}  // namespace windows::svcmain

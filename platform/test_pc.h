#pragma once

// For tests: a fresh PC's disk, removed afterwards, on the system the tests run on: the stand-in
// PC in a temporary folder on Linux, drive C: mapped onto a scratch folder on Windows. Both take
// Windows paths on C: (C:\Users\x\...) and give Disk(), Host(), Folder, Write, Times, Link,
// Exists, Immutable and Later, and Pc(): a stand-in PC whose drive C: is Disk()'s, for the
// behaviour models.

#ifdef _WIN32
#include "platform/win32/test_pc.h"
#else
#include "platform/posix/test_pc.h"
#endif

namespace platform::testing {

#ifdef _WIN32
using platform::win32::testing::TestPc;
#else
using platform::posix::TestPc;
#endif

}  // namespace platform::testing

#include "platform/threads.h"

#include <dirent.h>

namespace platform {

int RunningThreads() {
  // Linux lists each thread of the process as an entry of its task folder.
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

}  // namespace platform

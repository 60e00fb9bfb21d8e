#pragma once

// The threads of the running process, as the system counts them.

namespace platform {

// How many threads this process runs now, its main thread included; tests use it to see that
// a task was ended and joined. A thread that has just ended may still be counted for a moment.
int RunningThreads();

}  // namespace platform

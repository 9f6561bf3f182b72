#pragma once

#include <sys/types.h>

namespace quillbrook::support {

// What the kernel says about a thread `tid` of this process (/proc/self/task/TID/stat), so that a
// test can act once another thread waits or works, rather than after a guessed time.

// Whether the thread is asleep, as one that waits for a lock, a condition or a timer is.
bool asleep(pid_t tid);
// Returns once the thread sleeps, or after 20 s.
void waitUntilAsleep(pid_t tid);
// The processor time the thread has used, in clock ticks (10 ms).
long processorTicks(pid_t tid);
// Returns once the thread has used `ticks` more clock ticks of processor time than at the call
// (or has ended, or after a minute).
void waitForProcessorTicks(pid_t tid, long ticks);

} // namespace quillbrook::support

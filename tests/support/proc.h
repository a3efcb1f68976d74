#pragma once
// What a process holds, read from /proc, for tests that check nothing piles
// up: a /proc/PID/status field ("VmRSS:", "VmHWM:",
// "voluntary_ctxt_switches:"), its open descriptors, its user + system CPU
// ticks, and the System V shared memory segments it created (segments
// marked for removal stay listed until the last process detaches).

#include <sys/types.h>

namespace test {

long procStatus(pid_t pid, const char* field);  // -1 when absent
int openFds(pid_t pid);
long cpuTicks(pid_t pid);
int shmSegmentsOf(pid_t pid);

}  // namespace test

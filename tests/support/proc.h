#pragma once
// What a process holds, read from /proc, for tests that check nothing piles
// up: a /proc/PID/status field ("VmRSS:", "VmHWM:",
// "voluntary_ctxt_switches:"), its open descriptors, its user + system CPU
// ticks, and the System V shared memory segments it created (segments
// marked for removal stay listed until the last process detaches); whether
// it is idle, waiting for input.

#include <sys/types.h>

namespace test {

long procStatus(pid_t pid, const char* field);  // -1 when absent
int openFds(pid_t pid);
long cpuTicks(pid_t pid);
int shmSegmentsOf(pid_t pid);
// Bytes the process has read through read() and the like, files and
// sockets alike ("rchar" of /proc/PID/io); -1 when absent.
long bytesRead(pid_t pid);
// True while every thread of the process is asleep waiting for input: in
// poll, ppoll, select or epoll_wait, as an X client is between events.
bool waitingForInput(pid_t pid);
// Waits (with a deadline, 10 s) until waitingForInput(pid).
bool waitUntilWaitingForInput(pid_t pid);

}  // namespace test

#pragma once
// What a process holds and has used, read from /proc, for tests that check
// nothing piles up and for the benchmarks: a /proc/PID/status field
// ("VmRSS:", "VmHWM:", "voluntary_ctxt_switches:"), its open descriptors,
// the fields of /proc/PID/stat, the CPU time and status fields summed over
// its threads, the System V shared memory segments it created (segments
// marked for removal stay listed until the last process detaches), the
// memfds it has mapped, the bytes it has read, whether it is idle, waiting
// for input, and whether it sleeps in a given system call.

#include <sys/types.h>

#include <cstdint>

namespace test {

long procStatus(pid_t pid, const char* field);  // -1 when absent
int openFds(pid_t pid);

// The fields of /proc/PID/stat that tests and benchmarks read.
struct ProcStat {
  char state = '?';       // 'R', 'S', ...; '?' when the process is gone
  long minorFaults = -1;  // of the whole process so far
  long userTicks = 0, systemTicks = 0;
};
ProcStat procStat(pid_t pid);
long cpuTicks(pid_t pid);  // user + system

// Summed over every thread of the process: CPU time so far in ns (the run
// time of schedstat), and a /proc/PID/task/TID/status field (0 when absent).
std::uint64_t threadsCpuNs(pid_t pid);
long threadsStatus(pid_t pid, const char* field);

int shmSegmentsOf(pid_t pid);
// Bytes the process has read through read() and the like, files and
// sockets alike ("rchar" of /proc/PID/io); -1 when absent.
long bytesRead(pid_t pid);
// True while every thread of the process is asleep waiting for input: in
// poll, ppoll, select or epoll_wait, as an X client is between events.
bool waitingForInput(pid_t pid);
// Waits (with a deadline, 10 s) until waitingForInput(pid).
bool waitUntilWaitingForInput(pid_t pid);
// True while the task (a process, or a thread by its id) is asleep in
// system call `number`. Whatever wakes it makes it runnable at once, so
// false after true means it was woken (a task that goes on to end does not
// sleep in that call again).
bool sleepingIn(pid_t task, long number);
// Waits (with a deadline, 10 s) until sleepingIn(task, number).
bool waitUntilSleepingIn(pid_t task, long number);
// Distinct memfds called `name` that the process has mapped.
int memfdsMappedBy(pid_t pid, const char* name);
// The presentation buffers shared with the X server that the process holds:
// System V segments it created plus its "brackenfell-present" memfds (the
// name the drawing layer gives them).
int sharedBuffersOf(pid_t pid);

}  // namespace test

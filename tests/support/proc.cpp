// The /proc readers of proc.h.

#include "tests/support/proc.h"

#include <dirent.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

namespace test {

namespace {

std::string procDir(pid_t pid) { return "/proc/" + std::to_string(pid); }

// A "Field:  value" line of a status file; `field` includes the colon.
long statusAt(const std::string& path, const char* field) {
  std::ifstream in(path);
  std::string line;
  const std::string name(field);
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  return -1;
}

// The folders /proc/PID/task/TID of every thread.
std::vector<std::string> threadDirs(pid_t pid) {
  std::vector<std::string> out;
  const std::string dir = procDir(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

}  // namespace

long procStatus(pid_t pid, const char* field) { return statusAt(procDir(pid) + "/status", field); }

int openFds(pid_t pid) {
  int n = 0;
  if (DIR* d = opendir((procDir(pid) + "/fd").c_str())) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n - 2;  // not "." and ".."
}

ProcStat procStat(pid_t pid) {
  std::ifstream in(procDir(pid) + "/stat");
  std::string all;
  std::getline(in, all);
  ProcStat st;
  // Fields after the command name, which may hold spaces: state is field 3,
  // minflt 10, utime 14 and stime 15.
  const std::size_t close = all.rfind(')');
  if (close == std::string::npos || close + 2 >= all.size()) return st;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 3) st.state = field[0];
    else if (i == 10) st.minorFaults = std::stol(field);
    else if (i == 14) st.userTicks = std::stol(field);
    else if (i == 15) st.systemTicks = std::stol(field);
  }
  return st;
}

long cpuTicks(pid_t pid) {
  const ProcStat st = procStat(pid);
  return st.userTicks + st.systemTicks;
}

std::uint64_t threadsCpuNs(pid_t pid) {
  std::uint64_t sum = 0;
  for (const std::string& t : threadDirs(pid)) {
    std::ifstream in(t + "/schedstat");
    std::uint64_t run = 0;
    if (in >> run) sum += run;
  }
  return sum;
}

long threadsStatus(pid_t pid, const char* field) {
  long sum = 0;
  for (const std::string& t : threadDirs(pid)) sum += std::max(0L, statusAt(t + "/status", field));
  return sum;
}

int shmSegmentsOf(pid_t pid) {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);
  // The creator's column is found by its name in the header line.
  std::istringstream header(line);
  std::vector<std::string> columns;
  for (std::string c; header >> c;) columns.push_back(c);
  std::size_t cpid = 0;
  while (cpid < columns.size() && columns[cpid] != "cpid") ++cpid;
  const std::string wanted = std::to_string(pid);
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string v;
    for (std::size_t i = 0; i <= cpid && row >> v; ++i) {
    }
    if (v == wanted) ++count;
  }
  return count;
}

long bytesRead(pid_t pid) {
  std::ifstream in(procDir(pid) + "/io");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("rchar:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The system calls a process sleeps in while it waits for input (some exist
// only on some architectures).
constexpr long kWaits[] = {
    SYS_ppoll, SYS_pselect6, SYS_epoll_pwait,
#ifdef SYS_poll
    SYS_poll,
#endif
#ifdef SYS_select
    SYS_select,
#endif
#ifdef SYS_epoll_wait
    SYS_epoll_wait,
#endif
};

bool waitingForInput(pid_t pid) {
  const std::vector<std::string> threads = threadDirs(pid);
  std::size_t waiting = 0;
  for (const std::string& t : threads) {
    // The first field of .../syscall is the number of the system call the
    // thread is blocked in ("running" when it is not in one).
    std::ifstream in(t + "/syscall");
    long number = -1;
    if (!(in >> number)) continue;
    for (long waits : kWaits)
      if (number == waits) ++waiting;
  }
  return !threads.empty() && waiting == threads.size();
}

bool waitUntilWaitingForInput(pid_t pid) {
  return waitUntil([&] { return waitingForInput(pid); }, std::chrono::seconds(10), std::chrono::milliseconds(5));
}

bool sleepingIn(pid_t task, long number) {
  std::ifstream call(procDir(task) + "/syscall");
  long current = -1;
  if (!(call >> current) || current != number) return false;
  // Read after the call: a task woken meanwhile is R (or gone), not S.
  return procStat(task).state == 'S';
}

bool waitUntilSleepingIn(pid_t task, long number) {
  return waitUntil([&] { return sleepingIn(task, number); }, std::chrono::seconds(10), std::chrono::milliseconds(5));
}

int memfdsMappedBy(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  const std::string path = std::string("/memfd:") + name;
  std::set<std::string> inodes;
  // address perms offset device inode path
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string address, perms, offset, device, inode, file;
    row >> address >> perms >> offset >> device >> inode >> file;
    if (file == path) inodes.insert(inode);
  }
  return int(inodes.size());
}

int sharedBuffersOf(pid_t pid) { return shmSegmentsOf(pid) + memfdsMappedBy(pid, "brackenfell-present"); }

}  // namespace test

// The /proc readers of proc.h.

#include "tests/support/proc.h"

#include <dirent.h>
#include <sys/syscall.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test {

long procStatus(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

int openFds(pid_t pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n - 2;  // not "." and ".."
}

long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  std::getline(in, all);
  // Fields after the command name, which may hold spaces: state is field 3,
  // utime 14 and stime 15.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stol(field);
  return ticks;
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
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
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
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(task.c_str());
  if (!d) return false;
  int threads = 0, waiting = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ++threads;
    // The first field of .../syscall is the number of the system call the
    // thread is blocked in ("running" when it is not in one).
    std::ifstream in(task + "/" + e->d_name + "/syscall");
    long number = -1;
    if (!(in >> number)) continue;
    for (long waits : kWaits)
      if (number == waits) ++waiting;
  }
  closedir(d);
  return threads > 0 && waiting == threads;
}

bool waitUntilWaitingForInput(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitingForInput(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return waitingForInput(pid);
}

}  // namespace test

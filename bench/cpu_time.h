#pragma once
// CPU time of this process (pid 0) or of another one, in seconds, to the
// nanosecond: the other process's threads are summed from their scheduler
// statistics, so only threads alive at the time count (the fake fleets'
// threads live as long as their process).

#include <dirent.h>
#include <sys/types.h>

#include <ctime>
#include <fstream>
#include <string>

namespace quelt::bench {

inline double cpuSecondsOf(pid_t pid) {
  if (pid == 0) {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return 0;
  double ns = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    double onCpu = 0;
    if (in >> onCpu) ns += onCpu;
  }
  closedir(dir);
  return ns * 1e-9;
}

}  // namespace quelt::bench

// Resident memory of a process as Linux reports it, for the bench helpers.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// VmRSS of the process in KiB; 0 when it cannot be read.
inline long rssKib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

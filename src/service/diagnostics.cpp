/*
 * Prefixes a line with the local timestamp and a space, ends it with a line feed, and writes it
 * straight to standard error under a process-wide lock.
 */
#include "service/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace lumvera {

void logDiagnostic(std::string_view line) {
  std::string text = platform::localTimestamp();
  text.push_back(' ');
  text.append(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lumvera

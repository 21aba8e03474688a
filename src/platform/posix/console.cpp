#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace lumvera::platform {

namespace {

void writeAll(int fd, std::string_view text) {
  // One write call per text; only a short write makes us go on.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void writeConsole(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void writeError(std::string_view text) { writeAll(STDERR_FILENO, text); }

void readLineFromConsole() {
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (ssize_t i = 0; i < count; ++i)
      if (buffer[i] == '\n') return;
  }
}

}  // namespace lumvera::platform

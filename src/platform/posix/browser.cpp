// Opening the browser on POSIX: "xdg-open URL" ("open URL" on macOS), found
// through PATH. A match found through a relative or empty PATH entry (the
// current folder) is refused, as a program in the current folder is on
// Windows.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace lumvera::platform {

namespace {

#ifdef __APPLE__
constexpr const char* browserCommand = "open";
#else
constexpr const char* browserCommand = "xdg-open";
#endif

std::optional<std::string> findInPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate(entry);
      candidate.push_back('/');
      candidate.append(name);
      struct stat status {};
      if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

void startBrowser(const std::string& url) {
  const auto program = findInPath(browserCommand);
  if (!program) return;
  const char* argv[] = {browserCommand, url.c_str(), nullptr};
  // Twice forked so the browser command is never our child to reap; only
  // async-signal-safe calls between fork and exec.
  const pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::closefrom(3);
    ::execv(program->c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void exitProcess(int status) { ::_exit(status); }

}  // namespace lumvera::platform

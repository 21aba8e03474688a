/*
 * Starts a program, either directly or under the Wine binary, as a child process with a merged
 * environment and redirected standard streams. Tests can then feed its input, read its console,
 * wait for it and summarise how it ended. The constructor forks and uses a close-on-exec pipe to
 * learn whether the child failed before exec; if it did, the constructor throws with the failed
 * step and errno. The exit status is cached once the child is reaped, so isRunning, report and the
 * destructor all share it. Free helpers find the prefix's wineserver through /proc and convert
 * host paths.
 */
#include "wine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace lumvera::wine {
namespace {

// Layers the variables by name: the inherited environment, then Wine settings, then the launch's
// own entries, with later layers overriding earlier ones. An entry holding an empty optional drops
// the variable. The map sorts the result by name.
std::vector<std::string> environmentFor(const WineLaunch& launch) {
  std::map<std::string, std::optional<std::string>> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto separator = text.find('=');
    // Entries without '=' are skipped, and everything after the first '=' is kept, so "A=b=c" maps
    // A to "b=c".
    if (separator != std::string::npos) variables[text.substr(0, separator)] = text.substr(separator + 1);
  }
  variables["WINEPREFIX"] = winePrefix().string();
  variables["WINEDEBUG"] = wineDebugChannels;
  // No Mono or Gecko installer dialogs when the prefix is touched.
  variables["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  for (const auto& [name, value] : launch.environment) variables[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

}  // namespace

WineProcess::WineProcess(const WineLaunch& launch) : launch_(launch) {
  // This is sampled before the fork so that report can show whether this launch found a wineserver
  // already running.
  serverRanAtStart_ = !launch.isNative && isWineServerRunning();
  const std::vector<std::string> environment = environmentFor(launch);
  std::vector<char*> environmentPointers;
  // These pointers borrow from environment, which must outlive the execve call below.
  for (const auto& entry : environment) environmentPointers.push_back(const_cast<char*>(entry.c_str()));
  environmentPointers.push_back(nullptr);
  std::vector<std::string> words;
  // execve does no PATH search, so the first word must be a usable path: the Wine binary, or else
  // the program itself.
  if (!launch.isNative) words.push_back(LUMVERA_WINE);
  words.push_back(launch.program.string());
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argumentPointers;
  for (auto& word : words) argumentPointers.push_back(word.data());
  argumentPointers.push_back(nullptr);
  char** arguments = argumentPointers.data();

  int inputPipe[2] = {-1, -1};
  // O_CLOEXEC stops stray pipe ends leaking into the program; dup2 onto 0 clears the flag, so the
  // read end still reaches it.
  if (launch.stdinPipe && pipe2(inputPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int terminal = -1;
  if (launch.onConsole && openpty(&consoleFd_, &terminal, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
  }
  // The child reports a failed step here; a successful exec closes it.
  int failure[2] = {-1, -1};
  if (pipe2(failure, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Sends the failed step index and errno as two ints, which the parent uses to index its steps
    // table, then exits with 126.
    const auto fail = [&](int step) {
      const int codes[2] = {step, errno};
      (void)!write(failure[1], codes, sizeof codes);
      _exit(126);
    };
    // A test runner may have set SIGINT to be ignored; Wine must see it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    const int error = open(launch.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (error < 0 || dup2(error, 2) < 0) fail(0);
    if (chdir(launch.workingFolder.c_str()) != 0) fail(1);
    if (launch.onConsole) {
      close(consoleFd_);
      setsid();
      // Some sandboxes refuse to make a terminal the controlling one; Wine only
      // needs standard input and output on it to show a console there.
      (void)ioctl(terminal, TIOCSCTTY, 0);
      if (dup2(terminal, 0) < 0 || dup2(terminal, 1) < 0) fail(2);
    } else {
      const int input = launch.stdinPipe ? inputPipe[0] : open("/dev/null", O_RDONLY);
      const int output = open(launch.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0) fail(3);
    }
    execve(arguments[0], arguments, environmentPointers.data());
    fail(4);
  }
  // The parent must drop its write end, or the read below would never see end-of-file after a
  // successful exec.
  close(failure[1]);
  if (terminal >= 0) close(terminal);
  int codes[2] = {0, 0};
  // This blocks until exec closes the child's write end (0 bytes read) or the child reports a
  // failure (8 bytes read).
  const ssize_t reported = read(failure[0], codes, sizeof codes);
  close(failure[0]);
  if (reported == static_cast<ssize_t>(sizeof codes)) {
    static const char* const steps[] = {"opening the error file", "entering the working folder",
                                        "attaching the terminal", "redirecting input and output",
                                        "starting the program"};
    // Reaps the failed child so that it does not linger as a zombie.
    waitForExit(std::chrono::seconds(10));
    throw std::runtime_error(std::string("child failed ") + steps[codes[0]] + ": " + std::strerror(codes[1]));
  }
  if (launch.onConsole) {
    // A duplicate lets closeInput close the input side while consoleFd_ stays open for
    // consoleOutputUntil.
    inputFd_ = dup(consoleFd_);
  } else if (launch.stdinPipe) {
    close(inputPipe[0]);
    inputFd_ = inputPipe[1];
  }
}

WineProcess::~WineProcess() {
  closeInput();
  if (isRunning()) {
    kill(pid_, SIGKILL);
    waitForExit(std::chrono::seconds(10));
  }
  if (consoleFd_ >= 0) close(consoleFd_);
}

void WineProcess::signal(int number) const { kill(pid_, number); }

void WineProcess::writeInput(const std::string& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(inputFd_, bytes.data() + done, bytes.size() - done);
    // A failed or empty write abandons the remaining bytes without reporting an error.
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

void WineProcess::closeInput() {
  if (inputFd_ >= 0) close(inputFd_);
  inputFd_ = -1;
}

bool WineProcess::isRunning() { return !waitForExit(std::chrono::milliseconds(0)); }

// Polls waitpid every 20 ms until the child is reaped or the deadline passes, and a zero limit
// checks only once. Death by a signal maps to 128 plus the signal number, so SIGKILL gives 137.
// Once cached, the status stops further waitpid calls.
std::optional<int> WineProcess::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

// Output accumulates across calls, and the whole buffer is returned, not just the part up to text.
// The loop ends on a match, on the deadline, or when read fails or returns nothing.
std::string WineProcess::consoleOutputUntil(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (consoleOutput_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{consoleFd_, POLLIN, 0};
    // The 100 ms poll timeout makes the loop recheck the deadline even while the child is silent.
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t count = read(consoleFd_, buffer, sizeof buffer);
    if (count <= 0) break;
    consoleOutput_.append(buffer, static_cast<std::size_t>(count));
  }
  return consoleOutput_;
}

std::string WineProcess::report() {
  const auto status = waitForExit(std::chrono::milliseconds(0));
  std::string text = "exit status: " + (status ? std::to_string(*status) : std::string("still running"));
  if (!launch_.isNative) {
    const auto yesNo = [](bool yes) { return yes ? "yes" : "no"; };
    text += std::string("\nwineserver running at the start: ") + yesNo(serverRanAtStart_) +
            ", now: " + yesNo(isWineServerRunning());
  }
  text += "\nstandard output: " +
          (launch_.onConsole ? consoleOutput_ : readFile(launch_.stdoutFile));
  text += "\nstandard error (WINEDEBUG=" + std::string(wineDebugChannels) + "):\n" +
          readFile(launch_.stderrFile);
  return text;
}

std::filesystem::path winePrefix() { return LUMVERA_WINE_PREFIX; }

// A wineserver works in a folder named after its prefix's device and inode
// numbers; one whose working folder has that name serves the prefix.
pid_t wineServerProcess() {
  // Returns 0 if the prefix cannot be stat'ed or no process matches; otherwise it returns the
  // first matching process ID.
  struct stat prefix {};
  if (stat(winePrefix().c_str(), &prefix) != 0) return 0;
  char name[64];
  std::snprintf(name, sizeof name, "/server-%llx-%llx", static_cast<unsigned long long>(prefix.st_dev),
                static_cast<unsigned long long>(prefix.st_ino));
  std::error_code error;
  // Processes whose cwd link cannot be read set error and are skipped. A later successful
  // read_symlink clears error again.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto folder = std::filesystem::read_symlink(entry.path() / "cwd", error);
    if (!error && folder.string().ends_with(name)) {
      const std::string id = entry.path().filename().string();
      // Only numeric /proc entries are process IDs.
      if (id.find_first_not_of("0123456789") == std::string::npos) return static_cast<pid_t>(std::stoi(id));
    }
  }
  return 0;
}

bool isWineServerRunning() { return wineServerProcess() != 0; }

std::string windowsPath(const std::filesystem::path& hostPath) {
  // Wine's Z: drive maps the host root, so a relative path resolving to /tmp/a becomes Z:\tmp\a.
  std::string text = "Z:" + std::filesystem::absolute(hostPath).string();
  for (auto& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// A missing or unreadable file yields an empty string rather than an exception.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace lumvera::wine

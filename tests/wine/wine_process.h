// Runs a Windows program under Wine, in a private prefix, with its standard
// output and error in files and its standard input from a pipe or nothing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumvera::wine {

struct WineLaunch {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after the program's path
  bool isNative = false;  // run the program itself, not through Wine
  std::filesystem::path workingFolder;
  std::filesystem::path stdoutFile;
  std::filesystem::path stderrFile;
  bool stdinPipe = false;  // otherwise /dev/null
  // Standard input and output on a terminal, which Wine turns into a
  // console; stdoutFile and stdinPipe are then not used.
  bool onConsole = false;
  // Added to (or, with an empty optional, removed from) the inherited
  // environment.
  std::map<std::string, std::optional<std::string>> environment;
};

class WineProcess {
 public:
  explicit WineProcess(const WineLaunch& launch);
  WineProcess(const WineProcess&) = delete;
  WineProcess& operator=(const WineProcess&) = delete;
  ~WineProcess();  // kills the process if it still runs

  void signal(int number) const;
  void writeInput(const std::string& bytes) const;
  void closeInput();
  // The exit status, or nothing when it still runs after the time limit.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  bool isRunning();
  // On a console: everything shown so far once it holds text, or within the
  // time limit.
  std::string consoleOutputUntil(std::string_view text, std::chrono::milliseconds limit);
  // What explains a start that went wrong: the exit status, whether the
  // prefix's wineserver ran when the program was started and runs now, and
  // what the program and Wine (with wineDebugChannels) wrote to standard
  // output and error.
  std::string report();

 private:
  WineLaunch launch_;
  bool serverRanAtStart_ = false;
  pid_t pid_ = -1;
  int inputFd_ = -1;
  int consoleFd_ = -1;
  std::string consoleOutput_;
  std::optional<int> status_;
};

// The prefix the tests share, created by the wine_prefix fixture, which
// also keeps its wineserver running for the whole suite.
std::filesystem::path winePrefix();
bool isWineServerRunning();
// The process id of that wineserver, which makes the socket calls of every
// program in the prefix; 0 when none runs.
pid_t wineServerProcess();

// Wine's own messages for every start: errors, and each module as it loads,
// which shows how far a start that failed got.
inline constexpr const char* wineDebugChannels = "-all,err+all,+loaddll";

// The Windows form (Z:\...) of a host path.
std::string windowsPath(const std::filesystem::path& hostPath);

std::string readFile(const std::filesystem::path& path);

}  // namespace lumvera::wine

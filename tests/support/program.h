// Runs the built launcher as a child process, the way a user starts it, with
// its console streams captured and a recording stand-in for the browser.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumvera::testing {

struct ProgramOptions {
  std::filesystem::path program;           // defaults to the launcher under test
  std::filesystem::path workingDirectory;  // defaults to a fresh temporary folder
  enum class Input { pipe, empty, closed } input = Input::pipe;
  std::map<std::string, std::string> environment;  // added to (or replacing) the inherited one
  // A command that runs the program (its arguments before the program's
  // path); by default LUMVERA_TEST_LAUNCH_PREFIX, if set.
  std::vector<std::string> launchPrefix;
  std::vector<std::string> arguments;  // after the program's path
};

// The launcher under test: LUMVERA_TEST_PROGRAM from the environment when
// set, else the one this test binary was built with.
std::filesystem::path programUnderTest();

// A folder holding a fake "xdg-open" that records each URL it is given.
class BrowserRecorder {
 public:
  BrowserRecorder();
  ~BrowserRecorder();
  const std::filesystem::path& folder() const { return folder_; }
  // PATH with the recorder first.
  std::string path() const;
  // The URLs recorded so far, one per start.
  std::vector<std::string> urls() const;
  // Waits until at least count URLs were recorded or the timeout passes.
  std::vector<std::string> waitForUrls(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  std::filesystem::path folder_;
};

class Program {
 public:
  explicit Program(ProgramOptions options);
  ~Program();  // kills the child if it still runs

  pid_t pid() const { return pid_; }
  void signal(int signalNumber);
  void writeInput(std::string_view text);
  void closeInput();
  // The exit status, or 128 + signal when a signal ended it; nullopt on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool hasExited();
  std::string output() const;  // standard output so far
  std::string errorOutput() const;
  // Waits until standard output holds text.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  const std::filesystem::path& workingDirectory() const { return workingDirectory_; }

 private:
  pid_t pid_ = -1;
  int inputFd_ = -1;
  std::optional<int> status_;
  std::filesystem::path workingDirectory_;
  std::filesystem::path outputFile_;
  std::filesystem::path errorFile_;
  bool ownsWorkingDirectory_ = false;
};

// Waits until something accepts connections on 127.0.0.1 at port.
bool waitForPort(unsigned short port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A fresh temporary folder, removed by the caller.
std::filesystem::path makeTemporaryFolder(std::string_view prefix);

}  // namespace lumvera::testing

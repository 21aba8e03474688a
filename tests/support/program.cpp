#include "support/program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace lumvera::testing {

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::filesystem::path makeTemporaryFolder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::filesystem::path programUnderTest() {
  if (const char* path = std::getenv("LUMVERA_TEST_PROGRAM"); path && *path) return path;
#ifdef LUMVERA_PROGRAM
  return LUMVERA_PROGRAM;
#else
  return "lumvera";
#endif
}

BrowserRecorder::BrowserRecorder() : folder_(makeTemporaryFolder("lumvera-browser")) {
  const auto script = folder_ / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (folder_ / "urls.log").string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

BrowserRecorder::~BrowserRecorder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string BrowserRecorder::path() const {
  const char* inherited = std::getenv("PATH");
  return folder_.string() + ":" + (inherited ? inherited : "/usr/bin:/bin");
}

std::vector<std::string> BrowserRecorder::urls() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(folder_ / "urls.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> BrowserRecorder::waitForUrls(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto found = urls();
    if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Program::Program(ProgramOptions options) {
  if (options.program.empty()) options.program = programUnderTest();
  workingDirectory_ = options.workingDirectory;
  if (workingDirectory_.empty()) {
    workingDirectory_ = makeTemporaryFolder("lumvera-run");
    ownsWorkingDirectory_ = true;
  }
  const auto logs = makeTemporaryFolder("lumvera-console");
  outputFile_ = logs / "stdout";
  errorFile_ = logs / "stderr";

  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    environment[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  for (const auto& [name, value] : options.environment) environment[name] = value;
  std::vector<std::string> environmentText;
  for (const auto& [name, value] : environment) environmentText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : environmentText) envp.push_back(text.data());
  envp.push_back(nullptr);

  // A wrapper such as "wine" runs a program built for another system.
  std::vector<std::string> args = options.launchPrefix;
  if (const char* prefix = std::getenv("LUMVERA_TEST_LAUNCH_PREFIX"); args.empty() && prefix && *prefix)
    args.push_back(prefix);
  args.push_back(options.program.string());
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int inputPipe[2] = {-1, -1};
  if (options.input == ProgramOptions::Input::pipe && ::pipe2(inputPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const std::string out = outputFile_.string();
  const std::string err = errorFile_.string();
  const std::string cwd = workingDirectory_.string();
  const auto input = options.input;
  pid_ = ::fork();
  if (pid_ == 0) {
    // Start as a user's shell would: whatever this test runner ignores or
    // blocks (a background job ignores SIGINT) is not the launcher's lot.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setpgid(0, 0);
    if (input == ProgramOptions::Input::pipe) ::dup2(inputPipe[0], 0);
    else if (input == ProgramOptions::Input::empty) ::dup2(::open("/dev/null", O_RDONLY), 0);
    else ::close(0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (inputPipe[0] >= 0) ::close(inputPipe[0]);
  inputFd_ = inputPipe[1];
}

Program::~Program() {
  if (!status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  closeInput();
  std::error_code ignored;
  std::filesystem::remove_all(outputFile_.parent_path(), ignored);
  if (ownsWorkingDirectory_) std::filesystem::remove_all(workingDirectory_, ignored);
}

void Program::signal(int signalNumber) { ::kill(pid_, signalNumber); }

void Program::writeInput(std::string_view text) {
  if (inputFd_ >= 0) [[maybe_unused]] auto n = ::write(inputFd_, text.data(), text.size());
}

void Program::closeInput() {
  if (inputFd_ >= 0) ::close(inputFd_);
  inputFd_ = -1;
}

bool Program::hasExited() {
  if (status_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  return false;
}

std::optional<int> Program::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!hasExited()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

std::string Program::output() const { return readFile(outputFile_); }
std::string Program::errorOutput() const { return readFile(errorFile_); }

bool Program::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool waitForPort(unsigned short port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace lumvera::testing

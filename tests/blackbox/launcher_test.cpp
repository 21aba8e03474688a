// The built launcher run as a user runs it, on its fixed port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "support/program.h"
#include "support/test_server.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;
using testing::BrowserRecorder;
using testing::Program;
using testing::ProgramOptions;

// The port the program was built with.
const std::string portText = LUMVERA_PORT;
const unsigned short fixedPort = static_cast<unsigned short>(std::stoi(portText));
const std::string siteAddress = "http://127.0.0.1:" + portText + "/";
const std::string separator(64, '=');
const std::string banner = separator + "\n" +
                           "  Lumvera 3D 空间设计 · 正在运行\n"
                           "  本地网址: " + siteAddress + "\n"
                           "  默认浏览器已自动打开。\n"
                           "  【注意】使用期间请保留此窗口，关闭本窗口即退出。\n" +
                           separator + "\n";
const std::string farewell = "\n正在退出Lumvera 3D...\n";
const std::string portTaken = separator + "\n" +
                              "【提示】端口 " + portText + " 被其他程序占用，请关闭冲突程序后重试。\n" + separator + "\n" +
                              "\n按回车键退出...\n";
const std::string handOff = "Lumvera 3D 已经在后台运行中，正在为您打开浏览器...\n";

// What standard error adds to the port notice.
std::string heldByHint(const std::string& program, pid_t process) {
  const std::string id = std::to_string(process);
  return "提示: 端口 " + portText + " 正被 " + program + " (进程 " + id + ") 使用。\n" +
         "Note: port " + portText + " is in use by " + program + " (process " + id + ").\n";
}
const std::string unknownHolderHint =
    "提示: 端口 " + portText + " 正被另一个程序使用。这个命令显示是哪个程序: \"sudo ss -ltnp | grep :" + portText +
    "\"\n" + "Note: port " + portText + " is in use by another program. This command shows which: \"sudo ss -ltnp | grep :" +
    portText + "\"\n";
const std::string refusedHint = "提示: 系统不允许本程序使用端口 " + portText +
                                " (可能是 SELinux 或 AppArmor 这类安全策略)。系统日志会写明原因: \"journalctl -b | grep -i "
                                "denied\"\n" +
                                "Note: the system does not let this program use port " + portText +
                                " (a security policy such as SELinux or AppArmor may forbid it). The system log says "
                                "why: \"journalctl -b | grep -i denied\"\n";

std::string ownCommandName() {
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  return name;
}

std::string missingIndexHint(const std::filesystem::path& folder) {
  return "提示: 在 " + folder.string() + " 中没有找到 index.html。请先解压全部文件，并让 web 文件夹与程序放在同一个文件夹中。\n" +
         "Note: index.html was not found in " + folder.string() +
         ". Extract all files first, and keep the web folder in the same folder as the program.\n";
}

ProgramOptions withRecorder(const BrowserRecorder& recorder) {
  ProgramOptions options;
  options.environment["PATH"] = recorder.path();
  return options;
}

// Something that holds the port without speaking HTTP.
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connections the service closed first linger in TIME_WAIT on the port
    // for a minute; like the launcher, the holder binds over them.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(fixedPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool bound() const { return bound_; }
  // Whether anything connected since the last call; those connections end.
  bool takeConnections() {
    bool any = false;
    for (pollfd ready{fd_, POLLIN, 0}; ::poll(&ready, 1, 0) == 1; ready.revents = 0) {
      ::close(::accept(fd_, nullptr, nullptr));
      any = true;
    }
    return any;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// Whether the process has its own handler for the signal: the launcher
// installs it just after the banner, and strace's slowness widens the gap.
bool catchesSignal(pid_t pid, int signalNumber) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signalNumber - 1)) & 1;
  }
  return false;
}

TEST(Launcher, BannerBrowserAndFarewell) {
  BrowserRecorder recorder;
  Program launcher(withRecorder(recorder));
  ASSERT_TRUE(launcher.waitForOutput(banner)) << launcher.output();
  ASSERT_TRUE(testing::waitForPort(fixedPort));
  auto marker = testing::fetch(fixedPort, "GET /__lumvera HTTP/1.1\r\nHost: 127.0.0.1:" + portText + "\r\n\r\n");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->body, "lumvera-running");

  EXPECT_EQ(recorder.waitForUrls(1, 3s), std::vector<std::string>{siteAddress});
  launcher.signal(SIGINT);
  EXPECT_EQ(launcher.wait(), 0);
  EXPECT_EQ(launcher.output(), banner + farewell);
  // Started alone in an empty folder, it serves that folder and says so.
  EXPECT_EQ(launcher.errorOutput(), missingIndexHint(launcher.workingDirectory()));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder.urls().size(), 1u);
}

TEST(Launcher, EveryStopSignalEndsWithStatusZeroOnce) {
  for (int stopSignal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(stopSignal);
    BrowserRecorder recorder;
    Program launcher(withRecorder(recorder));
    ASSERT_TRUE(launcher.waitForOutput(banner));
    // The signal's default action holds until just after the banner.
    for (int i = 0; i < 500 && !catchesSignal(launcher.pid(), stopSignal); ++i) std::this_thread::sleep_for(2ms);
    launcher.signal(stopSignal);
    launcher.signal(stopSignal);
    EXPECT_EQ(launcher.wait(), 0);
    EXPECT_EQ(launcher.output(), banner + farewell);
  }
}

// A stop signal at any moment of start-up ends the program and leaves the
// port free: before the stop queue is registered by the signal's default
// action, without a farewell; from then on with the farewell and status 0.
// The delays sweep this build's own start (the probe, the bind, the
// server's start, the banner), measured first, with a seeded jitter.
TEST(Launcher, StopAtAnyMomentOfStartUpEndsTheProgram) {
  std::chrono::microseconds startUp{0};
  {
    BrowserRecorder recorder;
    const auto started = std::chrono::steady_clock::now();
    Program launcher(withRecorder(recorder));
    while (!catchesSignal(launcher.pid(), SIGINT) && std::chrono::steady_clock::now() - started < 10s)
      std::this_thread::sleep_for(100us);
    startUp = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    launcher.signal(SIGINT);
    ASSERT_EQ(launcher.wait(), 0);
  }
  constexpr int runs = 60;
  std::mt19937 random(20261217);
  std::uniform_int_distribution<long long> jitter(0, startUp.count() / runs);
  const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
  int stoppedWithFarewell = 0;
  for (int run = 0; run < runs; ++run) {
    const int stopSignal = stopSignals[run % 3];
    const auto delay = std::chrono::microseconds(startUp.count() * 5 / 4 * run / runs + jitter(random));
    SCOPED_TRACE("signal " + std::to_string(stopSignal) + " after " + std::to_string(delay.count()) + " us");
    BrowserRecorder recorder;
    Program launcher(withRecorder(recorder));
    std::this_thread::sleep_for(delay);
    launcher.signal(stopSignal);
    const auto status = launcher.wait(10s);
    ASSERT_TRUE(status) << "still running: " << launcher.output();
    if (*status == 0) {
      EXPECT_EQ(launcher.output(), banner + farewell);
      ++stoppedWithFarewell;
    } else {
      EXPECT_EQ(*status, 128 + stopSignal);
      EXPECT_EQ(banner.rfind(launcher.output(), 0), 0u) << launcher.output();
    }
    PortHolder holder;
    EXPECT_TRUE(holder.bound());
  }
  std::cout << "[ measure  ] start-up " << startUp.count() << " us; stopped with the farewell: "
            << stoppedWithFarewell << " of " << runs << "\n";
}

TEST(Launcher, PortTakenNoticeWaitsForEnter) {
  PortHolder holder;
  ASSERT_TRUE(holder.bound());
  for (auto input : {ProgramOptions::Input::empty, ProgramOptions::Input::closed}) {
    BrowserRecorder recorder;
    ProgramOptions options = withRecorder(recorder);
    options.input = input;
    Program launcher(options);
    EXPECT_EQ(launcher.wait(), 1);
    EXPECT_EQ(launcher.output(), portTaken);
    EXPECT_EQ(launcher.errorOutput(), heldByHint(ownCommandName(), ::getpid()));
    EXPECT_TRUE(recorder.urls().empty());
  }
  // With a console that answers only later, the pause lasts until the line
  // feed, however long the line.
  BrowserRecorder recorder;
  Program launcher(withRecorder(recorder));
  ASSERT_TRUE(launcher.waitForOutput(portTaken));
  launcher.writeInput(std::string(5000, 'x'));
  EXPECT_FALSE(launcher.wait(300ms));
  launcher.writeInput("\n");
  EXPECT_EQ(launcher.wait(), 1);
  EXPECT_EQ(launcher.output(), portTaken);
}

// "--version" alone prints the name and version, and the build's settings
// on a second line, and starts nothing: no probe reaches the port, no bind,
// no browser. Any other command line is ignored: the start goes on as
// usual, here to the port notice.
TEST(Launcher, VersionArgumentAloneEndsBeforeAnythingStarts) {
  PortHolder holder;
  ASSERT_TRUE(holder.bound());
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {{"--version"}, 0, "Lumvera 3D " LUMVERA_EXPECTED_VERSION "\n" LUMVERA_EXPECTED_SETTINGS "\n"},
      {{"--version", "--version"}, 1, portTaken},
      {{"--Version"}, 1, portTaken},
      {{"-v"}, 1, portTaken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size() == 1 ? c.arguments[0] : "two arguments");
    BrowserRecorder recorder;
    ProgramOptions options = withRecorder(recorder);
    options.arguments = c.arguments;
    options.input = ProgramOptions::Input::empty;
    Program launcher(options);
    EXPECT_EQ(launcher.wait(), c.status);
    EXPECT_EQ(launcher.output(), c.output);
    EXPECT_EQ(holder.takeConnections(), c.status != 0) << "the probe";
    EXPECT_TRUE(recorder.urls().empty());
    if (c.status == 0) {
      EXPECT_EQ(launcher.errorOutput(), "");
    }
  }
}

TEST(Launcher, InterruptBeforeTheBannerEndsAtOnce) {
  // The probe of a silent holder lasts 800 ms: the signal falls into it.
  PortHolder holder;
  ASSERT_TRUE(holder.bound());
  BrowserRecorder recorder;
  Program launcher(withRecorder(recorder));
  std::this_thread::sleep_for(200ms);
  launcher.signal(SIGINT);
  EXPECT_EQ(launcher.wait(), 128 + SIGINT);
  EXPECT_EQ(launcher.output(), "");
}

TEST(Launcher, SecondStartHandsOverToTheFirst) {
  BrowserRecorder firstRecorder;
  Program first(withRecorder(firstRecorder));
  ASSERT_TRUE(first.waitForOutput(banner));
  firstRecorder.waitForUrls(1, 3s);

  BrowserRecorder secondRecorder;
  const auto started = std::chrono::steady_clock::now();
  Program second(withRecorder(secondRecorder));
  EXPECT_EQ(second.wait(), 0);
  std::printf("hand-off took %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      std::chrono::steady_clock::now() - started)
                                                                      .count()));
  EXPECT_EQ(second.output(), handOff);
  EXPECT_EQ(secondRecorder.waitForUrls(1, 3s), std::vector<std::string>{siteAddress});

  EXPECT_FALSE(first.hasExited());
  auto marker = testing::fetch(fixedPort, "GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->status, 200);
  first.signal(SIGINT);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(firstRecorder.urls().size(), 1u);
}

TEST(Launcher, RestartsAtOnceWhileOldConnectionsLinger) {
  BrowserRecorder recorder;
  {
    Program first(withRecorder(recorder));
    ASSERT_TRUE(first.waitForOutput(banner));
    testing::RawConnection browser(fixedPort);
    browser.send("GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(browser.readReply());
    first.signal(SIGINT);
    ASSERT_EQ(first.wait(), 0);
  }
  Program second(withRecorder(recorder));
  ASSERT_TRUE(second.waitForOutput(banner)) << second.output();
  auto marker = testing::fetch(fixedPort, "GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->status, 200);
  second.signal(SIGINT);
  EXPECT_EQ(second.wait(), 0);
}

TEST(Launcher, ServesTheWebFolderBesideTheProgram) {
  const auto home = testing::makeTemporaryFolder("lumvera-home");
  std::filesystem::create_directories(home / "app" / "web");
  std::filesystem::create_directories(home / "elsewhere" / "web");
  std::filesystem::copy_file(testing::programUnderTest(), home / "app" / "lumvera");
  std::filesystem::permissions(home / "app" / "lumvera", std::filesystem::perms::owner_all);
  std::ofstream(home / "app" / "web" / "index.html") << "beside";
  std::ofstream(home / "elsewhere" / "web" / "index.html") << "relative";
  std::ofstream(home / "elsewhere" / "index.html") << "current";

  struct Case {
    bool besideIsFolder;
    bool relativeIsFolder;
    std::string_view body;
  };
  const Case cases[] = {{true, true, "beside"}, {false, true, "relative"}, {false, false, "current"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    if (!c.besideIsFolder) {
      std::filesystem::remove_all(home / "app" / "web");
      std::ofstream(home / "app" / "web") << "a file named web";
    }
    if (!c.relativeIsFolder) std::filesystem::remove_all(home / "elsewhere" / "web");
    BrowserRecorder recorder;
    ProgramOptions options = withRecorder(recorder);
    options.program = home / "app" / "lumvera";
    options.workingDirectory = home / "elsewhere";
    Program launcher(options);
    ASSERT_TRUE(launcher.waitForOutput(banner));
    auto page = testing::fetch(fixedPort, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, c.body);
    launcher.signal(SIGINT);
    EXPECT_EQ(launcher.wait(), 0);
    EXPECT_EQ(launcher.errorOutput(), "");
  }
  std::filesystem::remove_all(home);
}

// The build a vendor makes with both settings on names them on --version's
// second line and serves with them: the isolation headers and the tag on a
// file, the marker exactly as the default build sends it.
TEST(Launcher, VendorBuildNamesAndServesItsSettings) {
  ProgramOptions version;
  version.program = LUMVERA_VENDOR_BUILD;
  version.arguments = {"--version"};
  version.input = ProgramOptions::Input::empty;
  Program versionRun(version);
  EXPECT_EQ(versionRun.wait(), 0);
  EXPECT_EQ(versionRun.output(),
            "Lumvera 3D " LUMVERA_EXPECTED_VERSION "\nport " + portText + ", cross-origin isolated, revalidating\n");

  const auto home = testing::makeTemporaryFolder("lumvera-home");
  std::filesystem::create_directories(home / "web");
  std::ofstream(home / "web" / "index.html") << "vendor";
  BrowserRecorder recorder;
  ProgramOptions options = withRecorder(recorder);
  options.program = LUMVERA_VENDOR_BUILD;
  options.workingDirectory = home;
  Program launcher(options);
  ASSERT_TRUE(launcher.waitForOutput(banner));
  const auto page = testing::fetch(fixedPort, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "vendor");
  EXPECT_EQ(page->header("Cross-Origin-Opener-Policy"), "same-origin");
  EXPECT_EQ(page->header("Cross-Origin-Embedder-Policy"), "require-corp");
  EXPECT_EQ(page->header("Cross-Origin-Resource-Policy"), "same-origin");
  EXPECT_EQ(page->header("Cache-Control"), "no-cache");
  const std::string tag = page->header("Etag").value_or("");
  ASSERT_FALSE(tag.empty());
  const auto again = testing::fetch(fixedPort, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + tag + "\r\n\r\n");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  const auto marker = testing::fetch(fixedPort, "GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->headerNames(), (std::vector<std::string>{"Cache-Control", "Content-Type", "Date", "Content-Length"}));
  EXPECT_EQ(marker->body, "lumvera-running");
  launcher.signal(SIGINT);
  EXPECT_EQ(launcher.wait(), 0);
  std::filesystem::remove_all(home);
}

TEST(Launcher, WebFolderWithoutIndexPageIsNamedOnStandardError) {
  const auto home = testing::makeTemporaryFolder("lumvera-home");
  std::filesystem::create_directories(home / "app" / "web" / "index.html");  // a folder is no page
  std::filesystem::copy_file(testing::programUnderTest(), home / "app" / "lumvera");
  std::filesystem::permissions(home / "app" / "lumvera", std::filesystem::perms::owner_all);
  std::ofstream(home / "app" / "web" / "other.html") << "other";
  BrowserRecorder recorder;
  ProgramOptions options = withRecorder(recorder);
  options.program = home / "app" / "lumvera";
  Program launcher(options);
  ASSERT_TRUE(launcher.waitForOutput(banner));
  // The hint is written before the banner's first line.
  EXPECT_EQ(launcher.errorOutput(), missingIndexHint(home / "app" / "web"));
  auto page = testing::fetch(fixedPort, "GET /other.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "other");
  launcher.signal(SIGINT);
  EXPECT_EQ(launcher.wait(), 0);
  EXPECT_EQ(launcher.output(), banner + farewell);
  std::filesystem::remove_all(home);
}

// ---- Single system-call failures, injected with strace ----------------------

// What the launcher must make of one injected failure.
enum class Outcome {
  serves,            // the request meeting it may fail; the next ones are answered
  stopsAccepting,    // serves on without a new connection, says so; Ctrl+C still ends it
  failsToStart,      // one diagnostic line, the Enter prompt, status 1
  portNotice,        // the listener's own socket failed: the port-taken notice
};

struct InjectedFault {
  std::vector<std::string> strace;  // filter and injection; "@" stands for the served file
  Outcome outcome;
  const char* diagnostic = nullptr;  // a text its standard error must hold
  std::string portHint = "";         // with the port notice: all of standard error
};

std::vector<std::string> splitWords(const std::string& text) {
  std::istringstream words(text);
  std::vector<std::string> result;
  for (std::string word; words >> word;) result.push_back(word);
  return result;
}

// The traced launcher's own process among strace's children (strace also
// starts short-lived children of its own to probe the kernel); 0 if none.
pid_t traceeOf(pid_t tracer) {
  const auto program = std::filesystem::canonical(testing::programUnderTest());
  std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
  for (pid_t child = 0; children >> child;) {
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == program) return child;
  }
  return 0;
}

// Every line on standard error is one of the service's diagnostic lines:
// no abort message, no runtime's complaint.
void expectOnlyDiagnosticLines(const std::string& errors) {
  static const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: [^\n]+\n)");
  std::string rest = errors;
  for (std::smatch match; std::regex_search(rest, match, line, std::regex_constants::match_continuous);)
    rest = match.suffix();
  EXPECT_EQ(rest, "") << errors;
}

void runWithInjectedFault(const InjectedFault& fault) {
  const auto home = testing::makeTemporaryFolder("lumvera-inject");
  std::filesystem::create_directories(home / "web");
  const auto served = home / "web" / "index.html";
  std::ofstream(served) << "served";

  BrowserRecorder recorder;
  ProgramOptions options = withRecorder(recorder);
  options.workingDirectory = home;
  options.input = ProgramOptions::Input::empty;  // the Enter prompt returns at once
  options.launchPrefix = {"strace", "-f", "-qq", "-o", "/dev/null"};
  // LeakSanitizer stops the threads through ptrace at exit, which a traced
  // program cannot; the sanitizer's other checks stay on.
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  options.environment["ASAN_OPTIONS"] = std::string(asanOptions ? asanOptions : "") + ":detect_leaks=0";
  for (const auto& word : fault.strace) options.launchPrefix.push_back(word == "@" ? served.string() : word);
  Program tracer(options);

  // The banner, or the end of the program.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (tracer.output().find(banner) == std::string::npos && !tracer.hasExited() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);

  switch (fault.outcome) {
    case Outcome::failsToStart:
      EXPECT_EQ(tracer.wait(), 1);
      EXPECT_EQ(tracer.output(), "\n按回车键退出...\n");
      EXPECT_TRUE(std::regex_match(tracer.errorOutput(),
                                   std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: The service could not start: [^\n]+\n)")))
          << tracer.errorOutput();
      break;
    case Outcome::portNotice:
      EXPECT_EQ(tracer.wait(), 1);
      EXPECT_EQ(tracer.output(), portTaken);
      EXPECT_EQ(tracer.errorOutput(), fault.portHint);
      break;
    case Outcome::serves:
    case Outcome::stopsAccepting: {
      ASSERT_NE(tracer.output().find(banner), std::string::npos) << tracer.output() << tracer.errorOutput();
      if (fault.outcome == Outcome::serves) {
        // The first requests may meet the failure, once on each serving
        // thread; a passing one leaves the service as it was: two answers
        // in a row.
        const int attempts = 2 * static_cast<int>(serviceThreadCount()) + 2;
        int answeredInARow = 0;
        for (int attempt = 0; attempt < attempts && answeredInARow < 2; ++attempt) {
          const auto page = testing::fetch(fixedPort, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
          answeredInARow = page && page->status == 200 && page->body == "served" ? answeredInARow + 1 : 0;
        }
        EXPECT_EQ(answeredInARow, 2);
      }
      if (fault.diagnostic) {
        const auto waitUntil = std::chrono::steady_clock::now() + 5s;
        while (tracer.errorOutput().find(fault.diagnostic) == std::string::npos &&
               std::chrono::steady_clock::now() < waitUntil)
          std::this_thread::sleep_for(20ms);
      }
      const pid_t launcher = traceeOf(tracer.pid());
      ASSERT_NE(launcher, 0);
      for (int i = 0; i < 500 && !catchesSignal(launcher, SIGINT); ++i) std::this_thread::sleep_for(10ms);
      ::kill(launcher, SIGINT);
      EXPECT_EQ(tracer.wait(), 0);
      EXPECT_EQ(tracer.output(), banner + farewell);
      break;
    }
  }
  if (fault.diagnostic) {
    EXPECT_NE(tracer.errorOutput().find(fault.diagnostic), std::string::npos) << tracer.errorOutput();
  }
  if (fault.outcome != Outcome::portNotice) expectOnlyDiagnosticLines(tracer.errorOutput());
  std::filesystem::remove_all(home);
}

bool straceCanTrace() { return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0; }

// strace counts "when" in each thread on its own: when=1 fails the first
// such call of every thread.
TEST(InjectedFaults, StartUpResourcesEndCleanly) {
  if (!straceCanTrace()) GTEST_SKIP() << "strace cannot trace here";
  // The main thread starts the serving threads, the accepting one first, as
  // many as the program asks for on this machine, then the browser's task.
  const unsigned servingThreads = serviceThreadCount();
  const auto threadStart = [](unsigned nth) {
    return splitWords("-e inject=clone3:error=EAGAIN:when=" + std::to_string(nth));
  };
  std::vector<InjectedFault> threadFaults = {
      {threadStart(1), Outcome::failsToStart},  // the accepting thread
      // The browser's task: nothing to report, the service goes on.
      {threadStart(servingThreads + 1), Outcome::serves},
  };
  if (servingThreads > 1) {
    threadFaults.push_back({threadStart(servingThreads), Outcome::failsToStart});
    // Every serving thread after the first accepts through a copy of the
    // listener's handle, made on the main thread.
    threadFaults.push_back({splitWords("-e inject=fcntl:error=EBADF:when=1"), Outcome::failsToStart,
                            "http: The service could not start: sharing the listener: Bad file descriptor"});
  }
  for (const auto& fault : threadFaults) {
    SCOPED_TRACE(fault.strace.back());
    runWithInjectedFault(fault);
  }
  const InjectedFault faults[] = {
      // The probe's reactor only: no instance runs, so this one serves.
      {splitWords("-e inject=epoll_create1:error=EMFILE:when=1"), Outcome::serves},
      {splitWords("-e inject=epoll_create1:error=EMFILE:when=2"), Outcome::failsToStart},
      {splitWords("-e inject=epoll_create1:error=ENOMEM:when=1+"), Outcome::failsToStart},
      // The reactor falls back to a pipe and to its own timeouts.
      {splitWords("-e inject=eventfd2:error=EMFILE:when=1+"), Outcome::serves},
      {splitWords("-e inject=timerfd_create:error=EMFILE:when=1+"), Outcome::serves},
      // The listener's socket, bind and listen: the port cannot be had.
      // Standard error says why when the system's answer tells.
      {splitWords("-e inject=socket:error=EMFILE:when=2"), Outcome::portNotice},
      {splitWords("-e inject=bind:error=EACCES"), Outcome::portNotice, nullptr, refusedHint},
      {splitWords("-e inject=bind:error=EADDRINUSE"), Outcome::portNotice, nullptr, unknownHolderHint},
      {splitWords("-e inject=listen:error=EADDRINUSE"), Outcome::portNotice, nullptr, unknownHolderHint},
      // Once the port is bound, the listener's registration with the reactor
      // (the main thread's seventh epoll_ctl, after the probe's four and
      // the new reactor's two) and its non-blocking switch are start-up
      // resources.
      {splitWords("-e inject=epoll_ctl:error=ENOMEM:when=7"), Outcome::failsToStart,
       "http: The service could not start: registering the listener: Cannot allocate memory"},
      {splitWords("-e inject=ioctl:error=EBADF:when=2"), Outcome::failsToStart,
       "http: The service could not start: making the listener non-blocking: Bad file descriptor"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.strace.back());
    runWithInjectedFault(fault);
  }
}

TEST(InjectedFaults, ServingOutlivesPassingFailures) {
  if (!straceCanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const InjectedFault faults[] = {
      {splitWords("-e inject=accept:error=EMFILE:when=1"), Outcome::serves,
       "http: Accept error: Too many open files; retrying in 5ms"},
      {splitWords("-e inject=accept:error=ECONNABORTED:when=1+2"), Outcome::serves},
      {splitWords("-e inject=accept:error=ENOBUFS:when=2"), Outcome::serves},
      // A network error pending on the new connection, handed back by accept.
      {splitWords("-e inject=accept:error=EPROTO:when=1"), Outcome::serves,
       "http: Accept error: Protocol error; retrying in 5ms"},
      {splitWords("-e inject=recvfrom:error=ECONNRESET:when=1"), Outcome::serves},
      {splitWords("-e inject=sendto:error=EPIPE:when=1"), Outcome::serves},
      // The probe's own non-blocking switch: no instance answers, this one serves.
      {splitWords("-e inject=ioctl:error=EBADF:when=1"), Outcome::serves},
      {splitWords("-e inject=setsockopt:error=ENOMEM:when=1"), Outcome::serves},
      {splitWords("-e inject=epoll_wait:error=EINTR:when=1"), Outcome::serves},
      {splitWords("-e inject=epoll_wait:error=EINTR:when=2+3"), Outcome::serves},
      // Registering an accepted socket: the connection is lost, not the service.
      {splitWords("-e inject=epoll_ctl:error=ENOMEM:when=1"), Outcome::serves},
      {splitWords("-e inject=epoll_ctl:error=ENOMEM:when=3"), Outcome::serves},
      {splitWords("-e inject=getrandom:error=ENOSYS:when=1+"), Outcome::serves},
      // The served file's own calls, and only those.
      {splitWords("-P @ -e inject=openat:error=EMFILE:when=1"), Outcome::serves},
      {splitWords("-P @ -e inject=openat:error=EACCES:when=1"), Outcome::serves},
      {splitWords("-P @ -e inject=newfstatat:error=ENOMEM:when=1"), Outcome::serves},
      {splitWords("-P @ -e inject=pread64:error=EIO:when=1"), Outcome::serves},
      {splitWords("-P @ -e inject=close:error=EIO:when=1"), Outcome::serves},
      // Failures that do not pass: the service says so and still ends on Ctrl+C.
      {splitWords("-e inject=accept:error=EBADF:when=1"), Outcome::stopsAccepting,
       "http: Accept error: Bad file descriptor; no more connections are accepted"},
      {splitWords("-e inject=accept:error=EMFILE:when=1+"), Outcome::stopsAccepting,
       "http: Accept error: Too many open files; retrying in 40ms"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.strace.back());
    runWithInjectedFault(fault);
  }
}

}  // namespace
}  // namespace lumvera

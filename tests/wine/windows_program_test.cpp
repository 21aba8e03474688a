// Black-box checks of the cross-built Windows program, run under Wine on the
// fixed port. The program is copied into a folder with a Chinese name, with
// its own web folder beside it, so every check also crosses the UTF-8 to
// UTF-16 boundary of the file and program-path calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_exchange.h"
#include "wine_process.h"

extern char** environ;

namespace lumvera::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int port = LUMVERA_WINDOWS_PORT;
const std::string portText = std::to_string(port);
const std::string separator = std::string(64, '=') + "\n";

std::string expectedBanner() {
  return separator + "  Lumvera 3D 空间设计 · 正在运行\n" + "  本地网址: http://127.0.0.1:" +
         portText + "/\n" + "  默认浏览器已自动打开。\n" +
         "  【注意】使用期间请保留此窗口，关闭本窗口即退出。\n" + separator;
}
const std::string farewell = "\n正在退出Lumvera 3D...\n";
std::string expectedPortTakenNotice() {
  return separator + "【提示】端口 " + portText + " 被其他程序占用，请关闭冲突程序后重试。\n" +
         separator + "\n按回车键退出...\n";
}
// The two lines of the port hint among standard error's (Wine's own
// messages go there too).
std::string portHintLines(const std::string& errors) {
  std::string lines;
  std::istringstream in(errors);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("提示: ") || line.starts_with("Note: ")) lines += line + "\n";
  }
  return lines;
}
// What the recorder notes for a start on the site address with the null
// device as every standard stream.
const std::string browserStart =
    "rundll32 url.dll,FileProtocolHandler http://127.0.0.1:" + portText + "/\nstreams: char char char\n";

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string get(const std::string& target, const std::string& extraHeaders = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + portText + "\r\n" + extraHeaders +
         "Connection: close\r\n\r\n";
}

// A loopback listener of the test's own that holds the port.
class PortHolder {
 public:
  PortHolder() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only so that the program's own earlier connections in TIME_WAIT do not
    // stop the bind; it still keeps any other listener off the port.
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    isHolding_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 16) == 0;
  }
  ~PortHolder() {
    if (fd_ >= 0) close(fd_);
  }
  bool isHolding() const { return isHolding_; }
  // Whether anything connected since the last call; those connections end.
  bool takeConnections() {
    bool any = false;
    for (pollfd ready{fd_, POLLIN, 0}; poll(&ready, 1, 0) == 1; ready.revents = 0) {
      close(accept(fd_, nullptr, nullptr));
      any = true;
    }
    return any;
  }

 private:
  int fd_ = -1;
  bool isHolding_ = false;
};

class WindowsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(LUMVERA_WINE_RUNS) / (std::string(test->test_suite_name()) + "." + test->name());
    fs::remove_all(root_);
    appFolder_ = root_ / "应用";
    fs::create_directories(appFolder_);
    fs::copy_file(LUMVERA_WINDOWS_EXE, appFolder_ / "lumvera.exe");
    writeFile(appFolder_ / "web" / "index.html", "<!doctype html><title>index</title>\n");
    writeFile(appFolder_ / "web" / "hello.txt", "hello from beside the program\n");
    writeFile(appFolder_ / "web" / "子目录" / "中文.txt", "中文内容\n");
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand.push_back(static_cast<char>('a' + i % 26));
    writeFile(appFolder_ / "web" / "data.bin", thousand);
    fs::create_directories(root_ / "elsewhere");
    launch_.program = appFolder_ / "lumvera.exe";
    launch_.workingFolder = root_ / "elsewhere";
    launch_.stdoutFile = root_ / "stdout.txt";
    launch_.stderrFile = root_ / "stderr.txt";
    launch_.environment["WINEPATH"] = windowsPath(LUMVERA_RECORDER_DIR);
    launch_.environment["LUMVERA_RECORD_FILE"] = windowsPath(recordFile());
  }

  fs::path recordFile() const { return root_ / "browser.txt"; }
  std::string output() const { return readFile(launch_.stdoutFile); }

  // Starts the program and waits for the whole banner.
  std::unique_ptr<WineProcess> startServing() {
    auto process = std::make_unique<WineProcess>(launch_);
    const bool bannerShown = waitUntil([&] { return output().size() >= expectedBanner().size(); }, 60s);
    EXPECT_TRUE(bannerShown) << process->report();
    // The stop queue is registered right after the banner.
    std::this_thread::sleep_for(500ms);
    return process;
  }

  fs::path root_;
  fs::path appFolder_;
  WineLaunch launch_;
};

TEST_F(WindowsProgram, BannerAndFarewellAreUtf8WithLineFeedsOnlyAndCtrlCStopsOnce) {
  auto process = startServing();
  process->signal(SIGINT);
  std::this_thread::sleep_for(50ms);
  process->signal(SIGINT);
  EXPECT_EQ(process->waitForExit(30s), 0);
  EXPECT_EQ(output(), expectedBanner() + farewell);
}

// As when started from inside a zip archive: no web folder anywhere, so the
// working folder is served, and standard error says it holds no page.
TEST_F(WindowsProgram, WebRootWithoutIndexPageIsNamedOnStandardError) {
  fs::remove_all(appFolder_ / "web");
  auto process = startServing();
  process->signal(SIGINT);
  EXPECT_EQ(process->waitForExit(30s), 0);
  EXPECT_EQ(output(), expectedBanner() + farewell);
  const std::string folder = windowsPath(root_ / "elsewhere");
  const std::string errors = readFile(launch_.stderrFile);
  for (const std::string& line :
       {"提示: 在 " + folder + " 中没有找到 index.html。请先解压全部文件，并让 web 文件夹与程序放在同一个文件夹中。\n",
        "Note: index.html was not found in " + folder +
            ". Extract all files first, and keep the web folder in the same folder as the program.\n"}) {
    EXPECT_NE(errors.find(line), std::string::npos) << errors;
  }
}

#ifdef LUMVERA_NATIVE_PROGRAM
TEST_F(WindowsProgram, BannerIsByteIdenticalToTheNativeBuild) {
  std::string windowsOutput;
  {
    auto process = startServing();
    process->signal(SIGINT);
    ASSERT_EQ(process->waitForExit(30s), 0);
    windowsOutput = output();
  }
  WineLaunch native = launch_;
  native.program = LUMVERA_NATIVE_PROGRAM;
  native.isNative = true;
  native.stdoutFile = root_ / "native-stdout.txt";
  native.environment["PATH"] = (root_ / "no-programs").string();  // no browser
  WineProcess process(native);
  ASSERT_TRUE(waitUntil([&] { return readFile(native.stdoutFile).size() >= expectedBanner().size(); }, 30s));
  std::this_thread::sleep_for(500ms);
  process.signal(SIGINT);
  ASSERT_EQ(process.waitForExit(30s), 0);
  EXPECT_EQ(windowsOutput, readFile(native.stdoutFile));
}
#endif

TEST_F(WindowsProgram, MarkerEndpointSendsTheExactWireForm) {
  auto process = startServing();
  const auto reply =
      httpExchange(port, "GET /__lumvera HTTP/1.1\r\nHost: 127.0.0.1:" + portText + "\r\n\r\n");
  ASSERT_TRUE(reply);
  const std::regex wireForm(
      "HTTP/1\\.1 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n"
      "Content-Length: 15\r\n\r\n");
  EXPECT_TRUE(std::regex_match(reply->head, wireForm)) << reply->head;
  EXPECT_EQ(reply->body, "lumvera-running");
}

TEST_F(WindowsProgram, ServesFilesOfTheWebFolderBesideTheProgram) {
  // A known modification time checks the file-time conversion end to end.
  const auto modified = fs::file_time_type::clock::from_sys(
      std::chrono::sys_days(std::chrono::year(2021) / 6 / 1) + 12h + 30min + 15s + 250ms);
  fs::last_write_time(appFolder_ / "web" / "hello.txt", modified);
  auto process = startServing();

  struct Case {
    std::string request;
    int status;
    std::string body;
    std::map<std::string, std::string> headers;
  };
  const std::string lastModified = "Tue, 01 Jun 2021 12:30:15 GMT";
  const Case cases[] = {
      {get("/hello.txt"), 200, "hello from beside the program\n",
       {{"last-modified", lastModified}, {"cache-control", "no-store"}}},
      {get("/"), 200, "<!doctype html><title>index</title>\n",
       {{"content-type", "text/html; charset=utf-8"}}},
      {get("/%E5%AD%90%E7%9B%AE%E5%BD%95/%E4%B8%AD%E6%96%87.txt"), 200, "中文内容\n", {}},
      {get("/data.bin", "Range: bytes=990-\r\n"), 206, "cdefghijkl",
       {{"content-range", "bytes 990-999/1000"}, {"content-length", "10"}}},
      {get("/hello.txt", "If-Modified-Since: " + lastModified + "\r\n"), 304, "",
       {{"last-modified", lastModified}}},
      {get("/hello.txt", "If-Modified-Since: Tue, 01 Jun 2021 12:30:14 GMT\r\n"), 200,
       "hello from beside the program\n", {}},
      {get("/missing.txt"), 404, "404 page not found\n", {}},
      {get("/CON"), 404, "404 page not found\n", {}},
      {get("/hello.txt:stream"), 404, "404 page not found\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto reply = httpExchange(port, c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(reply->headers[name], value) << name;
  }
  process->signal(SIGINT);
  EXPECT_EQ(process->waitForExit(30s), 0);
}

// A file another program holds without sharing is no denied access: it
// fails otherwise, with 500.
TEST_F(WindowsProgram, FileLockedByAnotherProgramGives500) {
  const fs::path locked = appFolder_ / "web" / "locked.txt";
  writeFile(locked, "locked away\n");
  WineLaunch lockerLaunch;
  lockerLaunch.program = LUMVERA_FILE_LOCKER;
  lockerLaunch.arguments = {windowsPath(locked)};
  lockerLaunch.workingFolder = root_;
  lockerLaunch.stdoutFile = root_ / "locker.txt";
  lockerLaunch.stderrFile = root_ / "locker-errors.txt";
  WineProcess locker(lockerLaunch);
  ASSERT_TRUE(waitUntil([&] { return readFile(lockerLaunch.stdoutFile) == "locked\n" || !locker.isRunning(); }, 60s));
  ASSERT_EQ(readFile(lockerLaunch.stdoutFile), "locked\n") << locker.report();

  auto process = startServing();
  auto reply = httpExchange(port, get("/locked.txt"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, "500 Internal Server Error\n");
  auto other = httpExchange(port, get("/hello.txt"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  process->signal(SIGINT);
  EXPECT_EQ(process->waitForExit(30s), 0);
}

// A client that takes a download and stops reading leaves the program's send
// waiting on it; Ctrl+C still ends the program at once.
TEST_F(WindowsProgram, CtrlCEndsAtOnceWhileAClientHoldsADownload) {
  writeFile(appFolder_ / "web" / "big.bin", "");
  fs::resize_file(appFolder_ / "web" / "big.bin", std::uintmax_t{256} << 20);
  auto process = startServing();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 16 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = get("/big.bin");
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Waits until what is queued for this client stops growing: the program's
  // send then waits for it.
  int queued = -1;
  const bool blocked = waitUntil([&] {
    int now = 0;
    ioctl(fd, FIONREAD, &now);
    const bool steady = now > 0 && now == queued;
    queued = now;
    return steady;
  }, 30s);
  EXPECT_TRUE(blocked);

  const auto started = std::chrono::steady_clock::now();
  process->signal(SIGINT);
  EXPECT_EQ(process->waitForExit(30s), 0) << process->report();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::cout << "[ measure  ] Ctrl+C to exit with a download held: " << took.count() << " ms\n";
  EXPECT_LT(took, 5s);
  EXPECT_EQ(output(), expectedBanner() + farewell);
  close(fd);
}

TEST_F(WindowsProgram, ConcurrentRequestsForDifferentFilesGetTheirOwnBytes) {
  std::string files[2];
  for (int f = 0; f < 2; ++f) {
    for (int i = 0; i < (1 << 20); ++i) files[f].push_back(static_cast<char>((i * (f + 3)) % 251));
    writeFile(appFolder_ / "web" / ("part" + std::to_string(f) + ".bin"), files[f]);
  }
  auto process = startServing();
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < 6; ++t) {
    clients.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        const int f = (t + round) % 2;
        const std::size_t first = static_cast<std::size_t>(t * 100'003 + round * 7'919);
        const std::size_t last = first + 300'000;
        const auto reply = httpExchange(
            port, get("/part" + std::to_string(f) + ".bin",
                      "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\r\n"));
        if (!reply || reply->status != 206 || reply->body != files[f].substr(first, last - first + 1)) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(mismatches, 0);
  process->signal(SIGINT);
  EXPECT_EQ(process->waitForExit(30s), 0);
}

// The recorder stands in for rundll32.exe; its folder comes first in "path".
TEST_F(WindowsProgram, OpensTheBrowserThroughTheProgramSearch) {
  struct Case {
    std::string name;
    bool otherRecorderInCurrentFolder;
    bool currentFolderIsRecorderFolder;
    bool noDefaultCurrentDirectory;
    bool wantsStart;
  };
  const Case cases[] = {
      {"found through path", false, false, false, true},
      {"different file in the current folder refused", true, false, false, false},
      {"current folder ignored when told so", true, false, true, true},
      {"current folder is the path folder itself", false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(recordFile());
    const fs::path current = root_ / "current";
    fs::remove_all(current);
    fs::create_directories(current);
    if (c.otherRecorderInCurrentFolder) {
      fs::copy_file(fs::path(LUMVERA_RECORDER_DIR) / "rundll32.exe", current / "rundll32.exe");
    }
    launch_.workingFolder = c.currentFolderIsRecorderFolder ? fs::path(LUMVERA_RECORDER_DIR) : current;
    launch_.environment["NoDefaultCurrentDirectoryInExePath"] =
        c.noDefaultCurrentDirectory ? std::optional<std::string>("") : std::nullopt;
    {
      auto process = startServing();
      if (c.wantsStart) {
        EXPECT_TRUE(waitUntil([&] { return readFile(recordFile()) == browserStart; }, 10s))
            << "recorded: " << readFile(recordFile()) << "\n" << process->report();
      } else {
        std::this_thread::sleep_for(2s);
        EXPECT_FALSE(fs::exists(recordFile()));
      }
      process->signal(SIGINT);
      EXPECT_EQ(process->waitForExit(30s), 0);
    }
  }
}

// Files whose full paths pass MAX_PATH (260), below the web folder beside the
// program and below the relative "web" of the working folder.
TEST_F(WindowsProgram, ServesFilesPastMaxPathBelowEitherWebRoot) {
  const std::string level(60, 'd');
  std::string deepTarget;
  fs::path deepFolder = "web";
  for (int i = 0; i < 5; ++i) {
    deepTarget += "/" + level + std::to_string(i);
    deepFolder /= level + std::to_string(i);
  }
  struct Case {
    std::string name;
    fs::path programFolder;
    fs::path workingFolder;  // the web folder is beside the program or in here
  };
  const Case cases[] = {
      {"web folder beside the program", appFolder_, root_ / "elsewhere"},
      {"relative web folder", root_ / "bare", root_ / "current"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path webParent = c.programFolder == appFolder_ ? appFolder_ : c.workingFolder;
    writeFile(webParent / deepFolder / "page.txt", "far below\n");
    writeFile(webParent / deepFolder / "index.html", "deep index\n");
    ASSERT_GT(windowsPath(webParent / deepFolder / "page.txt").size(), 260u);
    fs::create_directories(c.workingFolder);
    if (!fs::exists(c.programFolder / "lumvera.exe")) {
      fs::create_directories(c.programFolder);
      fs::copy_file(LUMVERA_WINDOWS_EXE, c.programFolder / "lumvera.exe");
    }
    launch_.program = c.programFolder / "lumvera.exe";
    launch_.workingFolder = c.workingFolder;
    auto process = startServing();
    const std::pair<std::string, std::string> expected[] = {
        {deepTarget + "/page.txt", "far below\n"},
        {deepTarget + "/", "deep index\n"},
    };
    for (const auto& [target, body] : expected) {
      const auto reply = httpExchange(port, get(target));
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200) << target;
      EXPECT_EQ(reply->body, body) << target;
    }
    const auto missing = httpExchange(port, get(deepTarget + "/missing.txt"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    process->signal(SIGINT);
    EXPECT_EQ(process->waitForExit(30s), 0);
  }
}

// A second start, under Wine, finds the instance already serving (the Windows
// program or, when built, the native one) and hands over to it.
TEST_F(WindowsProgram, SecondStartHandsOverAndLeavesTheFirstServing) {
  struct Case {
    std::string name;
    std::optional<fs::path> nativeProgram;  // the first instance, when not the Windows one
  };
  std::vector<Case> cases = {{"first is the Windows program", std::nullopt}};
#ifdef LUMVERA_NATIVE_PROGRAM
  cases.push_back({"first is the native program", fs::path(LUMVERA_NATIVE_PROGRAM)});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(recordFile());
    WineLaunch first = launch_;
    std::unique_ptr<WineProcess> serving;
    if (c.nativeProgram) {
      first.program = *c.nativeProgram;
      first.isNative = true;
      first.environment["PATH"] = (root_ / "no-programs").string();  // no browser
      serving = std::make_unique<WineProcess>(first);
      ASSERT_TRUE(waitUntil([&] { return readFile(first.stdoutFile) == expectedBanner(); }, 30s))
          << readFile(first.stdoutFile);
    } else {
      serving = startServing();
      ASSERT_TRUE(waitUntil([&] { return readFile(recordFile()) == browserStart; }, 10s))
          << readFile(recordFile());
      fs::remove(recordFile());
    }

    WineLaunch second = launch_;
    second.stdoutFile = root_ / "second-stdout.txt";
    second.stderrFile = root_ / "second-stderr.txt";
    WineProcess handingOver(second);
    EXPECT_EQ(handingOver.waitForExit(60s), 0) << handingOver.report();
    EXPECT_EQ(readFile(second.stdoutFile), "Lumvera 3D 已经在后台运行中，正在为您打开浏览器...\n");
    EXPECT_TRUE(waitUntil([&] { return readFile(recordFile()) == browserStart; }, 10s))
        << readFile(recordFile());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(readFile(recordFile()), browserStart) << "one browser start only";

    const auto marker = httpExchange(port, get("/__lumvera"));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->body, "lumvera-running");
    serving->signal(SIGINT);
    EXPECT_EQ(serving->waitForExit(30s), 0);
    EXPECT_EQ(readFile(first.stdoutFile), expectedBanner() + farewell);
  }
}

// "--version" alone prints the name and version, and the build's settings
// on a second line, and starts nothing: no probe reaches the port, no bind,
// no browser. Any other command line is ignored: the start goes on as
// usual, here to the port notice.
TEST_F(WindowsProgram, VersionArgumentAloneEndsBeforeAnythingStarts) {
  PortHolder holder;
  ASSERT_TRUE(holder.isHolding());
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {{"--version"}, 0, "Lumvera 3D " LUMVERA_EXPECTED_VERSION "\n" LUMVERA_EXPECTED_SETTINGS "\n"},
      {{"--version", "x"}, 1, expectedPortTakenNotice()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    launch_.arguments = c.arguments;
    WineProcess process(launch_);
    EXPECT_EQ(process.waitForExit(60s), c.status) << process.report();
    EXPECT_EQ(output(), c.output);
    EXPECT_EQ(holder.takeConnections(), c.status != 0) << "the probe";
    EXPECT_FALSE(fs::exists(recordFile()));
  }
}

// The holder here is no Windows program: the system names none, so the
// hint gives the command that finds it.
TEST_F(WindowsProgram, PortTakenEndsWithStatusOneWhenInputIsEmpty) {
  PortHolder holder;
  ASSERT_TRUE(holder.isHolding());
  WineProcess process(launch_);
  EXPECT_EQ(process.waitForExit(60s), 1) << process.report();
  EXPECT_EQ(output(), expectedPortTakenNotice());
  EXPECT_FALSE(fs::exists(recordFile()));
  const std::string command = "\"netstat -ano | findstr :" + portText + "\"";
  EXPECT_EQ(portHintLines(readFile(launch_.stderrFile)),
            "提示: 端口 " + portText + " 正被另一个程序使用。这个命令显示是哪个程序: " + command + "\n" +
                "Note: port " + portText + " is in use by another program. This command shows which: " + command +
                "\n");
}

TEST_F(WindowsProgram, PortHeldByAWindowsProgramNamesItAndItsProcess) {
  WineLaunch holderLaunch = launch_;
  holderLaunch.program = LUMVERA_PORT_HOLDER;
  holderLaunch.stdoutFile = root_ / "holder-stdout.txt";
  holderLaunch.stderrFile = root_ / "holder-stderr.txt";
  const fs::path processIdFile = root_ / "holder-process.txt";
  holderLaunch.environment["LUMVERA_HOLDER_PORT"] = portText;
  holderLaunch.environment["LUMVERA_HOLDER_FILE"] = windowsPath(processIdFile);
  WineProcess holder(holderLaunch);
  ASSERT_TRUE(waitUntil([&] { return !readFile(processIdFile).empty(); }, 60s)) << holder.report();
  const std::string processId = readFile(processIdFile);

  WineProcess process(launch_);
  EXPECT_EQ(process.waitForExit(60s), 1) << process.report();
  EXPECT_EQ(output(), expectedPortTakenNotice());
  EXPECT_EQ(portHintLines(readFile(launch_.stderrFile)),
            "提示: 端口 " + portText + " 正被 port_holder.exe (进程 " + processId + ") 使用。\n" +
                "Note: port " + portText + " is in use by port_holder.exe (process " + processId + ").\n");
}

// Windows refuses a port inside a range that Hyper-V, WSL 2 or Docker
// reserved with WSAEACCES. The wineserver makes every program's socket
// calls, so its bind is made to fail so, for the length of one start.
TEST_F(WindowsProgram, PortRefusedExplainsTheReservedRange) {
  const pid_t server = wineServerProcess();
  ASSERT_NE(server, 0);
  const std::string serverId = std::to_string(server);
  const char* arguments[] = {"strace", "-qq", "-o", "/dev/null", "-p", serverId.c_str(), "-e", "trace=bind",
                             "-e", "inject=bind:error=EACCES", nullptr};
  pid_t tracer = 0;
  if (posix_spawnp(&tracer, "strace", nullptr, nullptr, const_cast<char**>(arguments), environ) != 0)
    GTEST_SKIP() << "strace cannot start";
  const auto traced = [&] {
    std::ifstream status("/proc/" + serverId + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("TracerPid:")) return std::stoi(line.substr(10)) == tracer;
    }
    return false;
  };
  const bool attached = waitUntil(traced, 10s);
  std::optional<int> status;
  if (attached) {
    WineProcess process(launch_);
    status = process.waitForExit(60s);
  }
  kill(tracer, SIGINT);  // strace lets the server go on untraced
  waitpid(tracer, nullptr, 0);
  if (!attached) GTEST_SKIP() << "strace cannot attach to the wineserver here";

  EXPECT_EQ(status, 1);
  EXPECT_EQ(output(), expectedPortTakenNotice());
  const std::string hint = portHintLines(readFile(launch_.stderrFile));
  EXPECT_TRUE(hint.starts_with("提示: 端口 " + portText + " 在 Windows 保留的端口范围内")) << hint;
  EXPECT_NE(hint.find("\nNote: Windows has reserved port " + portText + ", so no program holds it"),
            std::string::npos)
      << hint;
  for (const char* advice :
       {"netsh interface ipv4 show excludedportrange protocol=tcp", "net stop winnat", "net start winnat"}) {
    // In both languages.
    const auto first = hint.find(advice);
    EXPECT_NE(first, std::string::npos) << advice;
    EXPECT_NE(hint.find(advice, first + 1), std::string::npos) << advice;
  }
  EXPECT_EQ(hint.find("netstat"), std::string::npos);
}

TEST_F(WindowsProgram, PortTakenPauseEndsOnlyAtTheLineFeed) {
  PortHolder holder;
  ASSERT_TRUE(holder.isHolding());
  launch_.stdinPipe = true;
  WineProcess process(launch_);
  ASSERT_TRUE(waitUntil([&] { return output() == expectedPortTakenNotice(); }, 60s)) << process.report();
  process.writeInput(std::string(5000, 'x'));  // longer than the 4096-byte buffer
  EXPECT_FALSE(process.waitForExit(1500ms));
  process.writeInput("\n");
  EXPECT_EQ(process.waitForExit(10s), 1);
  EXPECT_EQ(output(), expectedPortTakenNotice());
}

// On a console the texts go through the console API as UTF-16 and the pause
// reads through it; Wine shows the console on a terminal.
TEST_F(WindowsProgram, OnAConsoleTheTextsShowAndEnterEndsThePause) {
  PortHolder holder;
  ASSERT_TRUE(holder.isHolding());
  launch_.onConsole = true;
  launch_.environment["LANG"] = "C.UTF-8";
  const std::string prompt = "按回车键退出...";
  WineProcess process(launch_);
  const std::string shown = process.consoleOutputUntil(prompt, 60s);
  if (shown.find(prompt) == std::string::npos) ADD_FAILURE() << process.report();
  for (const char* text : {"【提示】端口 ", " 被其他程序占用，请关闭冲突程序后重试。", "按回车键退出..."}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
  }
  process.writeInput(std::string(5000, 'x'));
  EXPECT_FALSE(process.waitForExit(1500ms));
  process.writeInput("\r");
  EXPECT_EQ(process.waitForExit(10s), 1);
}

// A Ctrl+C at any moment of start-up ends the program and leaves the port
// free: before the stop queue is registered through the system's default
// handling, without a farewell; from then on with the farewell and status
// 0. The delays sweep Wine's start, the probe, the bind, the server's start
// and the banner, with a seeded jitter.
TEST_F(WindowsProgram, CtrlCAtAnyMomentOfStartUpEndsTheProgram) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> jitter(0, 120);
  int withFarewell = 0;
  for (int run = 0; run < 14; ++run) {
    const auto delay = std::chrono::milliseconds(run * 120 + jitter(random));
    SCOPED_TRACE("Ctrl+C after " + std::to_string(delay.count()) + " ms");
    fs::remove(launch_.stdoutFile);
    WineProcess process(launch_);
    std::this_thread::sleep_for(delay);
    process.signal(SIGINT);
    const auto status = process.waitForExit(30s);
    ASSERT_TRUE(status) << "still running: " << output() << process.report();
    const std::string shown = output();
    if (shown.find(farewell) != std::string::npos) {
      EXPECT_EQ(shown, expectedBanner() + farewell);
      EXPECT_EQ(*status, 0);
      ++withFarewell;
    } else {
      EXPECT_EQ(expectedBanner().rfind(shown, 0), 0u) << shown;
    }
    PortHolder holder;
    EXPECT_TRUE(holder.isHolding());
  }
  std::cout << "[ measure  ] stopped with the farewell: " << withFarewell << " of 14\n";
}

TEST_F(WindowsProgram, CtrlCDuringThePauseEndsAtOnceWithoutFarewell) {
  PortHolder holder;
  ASSERT_TRUE(holder.isHolding());
  launch_.stdinPipe = true;
  WineProcess process(launch_);
  ASSERT_TRUE(waitUntil([&] { return output() == expectedPortTakenNotice(); }, 60s)) << process.report();
  process.signal(SIGINT);
  // The status is whatever the system's default handling gives (Wine: 0).
  const auto status = process.waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 1);
  EXPECT_EQ(output(), expectedPortTakenNotice());
}

}  // namespace
}  // namespace lumvera::wine

namespace lumvera::wine {
namespace {

// The browser child runs in the system folder, so the launcher's own folder
// (a USB stick, a share) is not held open by it.
TEST_F(WindowsProgram, BrowserChildStartsInTheSystemFolder) {
  const fs::path folderFile = root_ / "browser-folder.txt";
  launch_.environment["LUMVERA_RECORD_FOLDER_FILE"] = windowsPath(folderFile);
  auto process = startServing();
  EXPECT_TRUE(waitUntil([&] { return !readFile(folderFile).empty(); }, 10s));
  std::string folder = readFile(folderFile);
  for (char& c : folder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(folder, "c:\\windows\\system32");
  process->signal(SIGINT);
  EXPECT_EQ(process->waitForExit(30s), 0);
}

}  // namespace
}  // namespace lumvera::wine

namespace lumvera::wine {
namespace {

// DLLs that are no KnownDLLs, dropped beside the program (a Downloads
// folder): Wine is told to prefer such native copies, as Windows does with
// whatever it finds in the program's folder first. Serving a multipart
// range needs random bytes, the other place a library is loaded.
TEST_F(WindowsProgram, DllsPlantedBesideTheProgramAreNeverLoaded) {
  const fs::path recordFile = root_ / "planted.txt";
  for (const char* name : {"bcrypt.dll", "mswsock.dll"}) {
    fs::copy_file(LUMVERA_PLANTED_DLL, appFolder_ / name);
  }
  launch_.environment["LUMVERA_PLANT_RECORD_FILE"] = windowsPath(recordFile);
  launch_.environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=;bcrypt,mswsock=n,b";
  auto process = startServing();
  auto reply = httpExchange(port, get("/data.bin", "Range: bytes=0-1,5-6\r\n"));
  EXPECT_TRUE(reply && reply->status == 206 &&
              reply->headers["content-type"].starts_with("multipart/byteranges"));
  process->signal(SIGINT);
  EXPECT_EQ(process->waitForExit(30s), 0);
  EXPECT_FALSE(fs::exists(recordFile)) << readFile(recordFile);
}

}  // namespace
}  // namespace lumvera::wine

// The built launcher run as a user runs it, on its fixed port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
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
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(fixedPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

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
  EXPECT_EQ(launcher.errorOutput(), "");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder.urls().size(), 1u);
}

TEST(Launcher, EveryStopSignalEndsWithStatusZeroOnce) {
  for (int stopSignal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(stopSignal);
    BrowserRecorder recorder;
    Program launcher(withRecorder(recorder));
    ASSERT_TRUE(launcher.waitForOutput(banner));
    launcher.signal(stopSignal);
    launcher.signal(stopSignal);
    EXPECT_EQ(launcher.wait(), 0);
    EXPECT_EQ(launcher.output(), banner + farewell);
  }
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
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace lumvera

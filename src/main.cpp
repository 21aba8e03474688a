// The launcher: make sure the loopback port is served (by a running instance
// or by this process), open the browser on the site, and keep serving until
// the user stops it.
#include <chrono>
#include <string>
#include <thread>

#include "client/probe.h"
#include "lumvera_version.h"
#include "platform/platform.h"
#include "launcher/launcher_routes.h"
#include "launcher/port_hint.h"
#include "launcher/vendor_settings.h"
#include "server/diagnostics.h"
#include "server/server.h"
#include "site/web_root.h"

namespace {

using namespace lumvera;

constexpr std::string_view port = LUMVERA_PORT;
// The build's settings come in as 0 or 1; a build file that names neither
// gets the default launcher.
#ifndef LUMVERA_CROSS_ORIGIN_ISOLATED
#define LUMVERA_CROSS_ORIGIN_ISOLATED 0
#endif
#ifndef LUMVERA_REVALIDATE
#define LUMVERA_REVALIDATE 0
#endif
constexpr VendorSettings vendorSettings{port, LUMVERA_CROSS_ORIGIN_ISOLATED != 0, LUMVERA_REVALIDATE != 0};
constexpr std::string_view separatorLine = "================================================================";

void printLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  platform::writeConsole(line);
}

void print(std::string_view text) { platform::writeConsole(text); }

void openBrowser(const std::string& url) { platform::startBrowser(url); }

// A browser task that cannot start goes unreported, like a browser that
// does not start.
void openBrowserLater(std::string siteAddress) {
  try {
    std::thread([siteAddress = std::move(siteAddress)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      openBrowser(siteAddress);
    }).detach();
  } catch (const std::exception&) {
  }
}

void pauseOnError() {
  printLine("\n按回车键退出...");
  platform::readLineFromConsole();
}

// A resource the service could not have (a thread, the reactor): one line
// says which, and the window waits as after a failed bind.
[[noreturn]] void failToStart(std::string_view failure) {
  platform::writeError(diagnosticText("http: The service could not start: " + std::string(failure)));
  pauseOnError();
  platform::exitProcess(1);
}

std::string siteAddressFor(std::string_view portText) {
  return "http://127.0.0.1:" + std::string(portText) + "/";
}

// A socket that cannot be made, bound or listen means the port is not ours
// to serve: the notice says so, and why, and the window waits.
[[noreturn]] void explainTakenPort(const std::error_code& bindError) {
  printLine(separatorLine);
  print("【提示】端口 " + std::string(port) + " 被其他程序占用，请关闭冲突程序后重试。\n");
  printLine(separatorLine);
  // Why, and what to do, in the service's own diagnostic channel: the
  // notice above stays as it always was.
  if (const std::string hint = portHintFor(port, bindError); !hint.empty()) platform::writeError(hint);
  pauseOnError();
  platform::exitProcess(1);
}

std::unique_ptr<Listener> listenOrExit() {
  BoundListener bound = bindListener("127.0.0.1:" + std::string(port));
  if (!bound.resourceFailure.empty()) failToStart(bound.resourceFailure);
  if (!bound.listener) explainTakenPort(bound.portError);
  return std::move(bound.listener);
}

void startOrExit(Server& server, std::unique_ptr<Listener> listener) {
  try {
    server.start(std::move(listener));
  } catch (const std::exception& failure) {
    failToStart(failure.what());
  }
}

void printBanner(const std::string& siteAddress) {
  printLine(separatorLine);
  printLine("  Lumvera 3D 空间设计 · 正在运行");
  print("  本地网址: " + siteAddress + "\n");
  printLine("  默认浏览器已自动打开。");
  printLine("  【注意】使用期间请保留此窗口，关闭本窗口即退出。");
  printLine(separatorLine);
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::restrictLibrarySearch();
  platform::keepBurstsApartFromTheHeap();
  // Every other command line is ignored, so a start from a shortcut or a
  // file association behaves as a double-click.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    // The second line tells a support desk which vendor's build this is.
    printLine(LUMVERA_PRODUCT_NAME " " LUMVERA_VERSION_TEXT);
    printLine(settingsLine(vendorSettings));
    return 0;
  }
  platform::installStopHandler();

  // A second start hands over to the instance that already serves the port.
  if (probeRunningInstance(port)) {
    printLine("Lumvera 3D 已经在后台运行中，正在为您打开浏览器...");
    openBrowser(siteAddressFor(port));
    return 0;
  }
  std::unique_ptr<Listener> listener = listenOrExit();

  // The web root is chosen only once the port is ours. Without a page to
  // open the browser would show a bare 404, so say why, before the banner.
  const std::string webDir = findWebDir();
  if (!holdsIndexPage(webDir)) platform::writeError(missingIndexHint(platform::absolutePath(webDir)));
  Server server(launcherHandler(webDir, vendorSettings), serviceThreadCount());
  startOrExit(server, std::move(listener));

  // The browser starts on its own thread while the banner is printed.
  const std::string siteAddress = siteAddressFor(port);
  openBrowserLater(siteAddress);
  printBanner(siteAddress);

  // From here on a stop signal starts the shutdown.
  platform::registerStopQueue();
  platform::waitForStopSignal();

  printLine("\n正在退出Lumvera 3D...");
  server.close();
  return 0;
}

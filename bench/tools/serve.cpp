// The launcher's service alone: the same routes and site on a chosen port
// and thread count, without the instance probe, banner or browser.
//
//   lumvera_bench_serve PORT THREADS WEBROOT [SETTING...]
//
// SETTING is cross-origin-isolated or revalidate, the vendor's settings.
// Serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.h"
#include "server/server.h"
#include "launcher/launcher_routes.h"

int main(int argc, char** argv) {
  using namespace lumvera;
  platform::keepBurstsApartFromTheHeap();
  VendorSettings settings{argc > 1 ? argv[1] : ""};
  for (int i = 4; i < argc; ++i) {
    const std::string_view setting = argv[i];
    if (setting == "cross-origin-isolated") {
      settings.crossOriginIsolated = true;
    } else if (setting == "revalidate") {
      settings.revalidating = true;
    } else {
      argc = 0;
    }
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT THREADS WEBROOT [cross-origin-isolated] [revalidate]\n", argv[0]);
    return 2;
  }
  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  BoundListener bound = bindListener(std::string("127.0.0.1:") + argv[1]);
  if (!bound.listener) {
    const std::string why = bound.resourceFailure.empty() ? bound.portError.message() : bound.resourceFailure;
    std::fprintf(stderr, "bind 127.0.0.1:%s: %s\n", argv[1], why.c_str());
    return 1;
  }
  auto listener = std::move(bound.listener);
  Server server(launcherHandler(argv[3], settings), static_cast<unsigned>(std::atoi(argv[2])));
  std::thread serving([&] { server.serve(std::move(listener)); });

  int received = 0;
  sigwait(&stops, &received);
  server.close();
  serving.join();
  return 0;
}

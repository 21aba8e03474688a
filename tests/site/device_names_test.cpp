// Names Windows takes for a device never reach the file system: the seam in
// the platform layer sees every status and open call the site makes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "site/site_fixture.h"
#include "support/test_server.h"

namespace lumvera {
namespace {

std::mutex callsMutex;
std::vector<std::string> calls;

void recordCall(std::string_view path) {
  std::lock_guard lock(callsMutex);
  calls.emplace_back(path);
}

std::vector<std::string> takeCalls() {
  std::lock_guard lock(callsMutex);
  return std::exchange(calls, {});
}

class DeviceNames : public ::testing::Test {
 protected:
  DeviceNames() {
    tree.write("app.js", "served");
    // On Windows these would be devices; here they exist as files, so a
    // call that reached the disk would even find them.
    for (const char* name : {"COM3", "lpt1.txt", "nul", "CON"}) tree.write(name, "SECRET");
    platform::observeFileCalls(recordCall);
  }
  ~DeviceNames() override { platform::observeFileCalls(nullptr); }

  testing::WebTree tree;
  testing::DirectSite site{tree.webRoot()};
};

TEST_F(DeviceNames, AreRefusedBeforeAnyFileCall) {
  for (const char* target : {"/COM3", "/lpt1.txt", "/nul", "/CON", "/con.", "/CoM1.tar.gz", "/aux%20",
                             "/js/PRN", "/COM%C2%B9", "/conin$", "/LPT9.", "/nul.txt.", "/app.js:stream"}) {
    SCOPED_TRACE(target);
    takeCalls();
    const auto reply = testing::get(site, target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, "404 page not found\n");
    EXPECT_EQ(takeCalls(), std::vector<std::string>{});
  }
  // The seam does see the site's calls for a plain name.
  const auto reply = testing::get(site, "/app.js");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "served");
  EXPECT_FALSE(takeCalls().empty());
}

}  // namespace
}  // namespace lumvera

#include "launcher/port_hint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumvera {
namespace {

using platform::HostSystem;
using platform::ListenFailure;
using platform::PortOwner;

TEST(PortHint, NamesTheOwnerWhenTheSystemSays) {
  for (const auto system : {HostSystem::windows, HostSystem::posix}) {
    EXPECT_EQ(portHint("18767", ListenFailure::inUse, PortOwner{4242, "python.exe"}, system),
              "提示: 端口 18767 正被 python.exe (进程 4242) 使用。\n"
              "Note: port 18767 is in use by python.exe (process 4242).\n");
    // The System process: its pid, though its program stays hidden.
    EXPECT_EQ(portHint("18767", ListenFailure::inUse, PortOwner{4, ""}, system),
              "提示: 端口 18767 正被进程 4 使用。\n"
              "Note: port 18767 is in use by process 4.\n");
  }
}

// Each hint is two lines, Chinese then English, and holds the advice of its
// own case and system, in both languages, and none of another's.
TEST(PortHint, GivesTheAdviceOfItsCaseAndSystemOnly) {
  struct Case {
    const char* name;
    std::string port;
    ListenFailure failure;
    HostSystem system;
    std::vector<std::string> holds;
  };
  const std::vector<std::string> windowsRefusal = {"netsh interface ipv4 show excludedportrange protocol=tcp",
                                                   "\"net stop winnat\"", "\"net start winnat\""};
  const Case cases[] = {
      {"unknown holder, Windows", "18767", ListenFailure::inUse, HostSystem::windows,
       {"\"netstat -ano | findstr :18767\""}},
      {"unknown holder, Linux", "18767", ListenFailure::inUse, HostSystem::posix, {"\"sudo ss -ltnp | grep :18767\""}},
      {"reserved range, Windows", "18767", ListenFailure::refused, HostSystem::windows, windowsRefusal},
      {"refused, Linux", "18767", ListenFailure::refused, HostSystem::posix, {"journalctl"}},
      {"refused low port, Linux", "80", ListenFailure::refused, HostSystem::posix, {"1024", "root"}},
  };
  const std::vector<std::string> everyAdvice = {"netstat", "ss -ltnp", "netsh", "winnat", "journalctl", "root"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hint = portHint(c.port, c.failure, std::nullopt, c.system);
    const auto lineBreak = hint.find('\n');
    ASSERT_NE(lineBreak, std::string::npos);
    const std::string chinese = hint.substr(0, lineBreak + 1);
    const std::string english = hint.substr(lineBreak + 1);
    EXPECT_TRUE(chinese.starts_with("提示: ")) << chinese;
    EXPECT_TRUE(english.starts_with("Note: ")) << english;
    EXPECT_TRUE(english.ends_with("\n") && english.find('\n') == english.size() - 1) << english;
    EXPECT_NE(english.find("port " + c.port), std::string::npos) << english;
    for (const auto& text : c.holds) {
      EXPECT_NE(chinese.find(text), std::string::npos) << text;
      EXPECT_NE(english.find(text), std::string::npos) << text;
    }
    for (const auto& advice : everyAdvice) {
      bool own = false;
      for (const auto& text : c.holds) own = own || text.find(advice) != std::string::npos;
      if (!own) {
        EXPECT_EQ(hint.find(advice), std::string::npos) << advice;
      }
    }
    const bool mentionsWindows = hint.find("Windows") != std::string::npos;
    EXPECT_EQ(mentionsWindows, c.failure == ListenFailure::refused && c.system == HostSystem::windows);
  }
}

TEST(PortHint, OtherFailuresAddNothingToTheNotice) {
  for (const auto system : {HostSystem::windows, HostSystem::posix}) {
    EXPECT_EQ(portHint("18767", ListenFailure::other, std::nullopt, system), "");
  }
}

}  // namespace
}  // namespace lumvera

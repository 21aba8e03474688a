#include "launcher/port_hint.h"

#include "text/ascii.h"

namespace lumvera {

namespace {

std::string inUseHint(const std::string& port, const std::optional<platform::PortOwner>& owner,
                      platform::HostSystem system) {
  if (owner && !owner->programName.empty()) {
    const std::string& program = owner->programName;
    const std::string process = std::to_string(owner->processId);
    return "提示: 端口 " + port + " 正被 " + program + " (进程 " + process + ") 使用。\n" +
           "Note: port " + port + " is in use by " + program + " (process " + process + ").\n";
  }
  if (owner) {
    const std::string process = std::to_string(owner->processId);
    return "提示: 端口 " + port + " 正被进程 " + process + " 使用。\n" +
           "Note: port " + port + " is in use by process " + process + ".\n";
  }
  // Without rights to look, ss shows another user's program only to root.
  const std::string command = system == platform::HostSystem::windows ? "netstat -ano | findstr :" + port
                                                                      : "sudo ss -ltnp | grep :" + port;
  return "提示: 端口 " + port + " 正被另一个程序使用。这个命令显示是哪个程序: \"" + command + "\"\n" +
         "Note: port " + port + " is in use by another program. This command shows which: \"" + command + "\"\n";
}

// Hyper-V, WSL 2 and Docker have Windows reserve ranges of ports that move
// between starts; netstat shows no program there, so the user must be told
// not to look for one.
std::string refusedHint(const std::string& port, platform::HostSystem system) {
  if (system == platform::HostSystem::windows) {
    return "提示: 端口 " + port +
           " 在 Windows 保留的端口范围内，并没有程序占用它 (Hyper-V、WSL 2 或 Docker 会保留端口范围，每次开机都可能不同)。"
           "查看保留的范围: \"netsh interface ipv4 show excludedportrange protocol=tcp\"。"
           "通常的解决办法: 以管理员身份运行 \"net stop winnat\"，再运行 \"net start winnat\"；或者重新启动电脑。\n"
           "Note: Windows has reserved port " + port +
           ", so no program holds it (Hyper-V, WSL 2 or Docker reserve ranges of ports, which can move at every "
           "start). "
           "To list the reserved ranges: \"netsh interface ipv4 show excludedportrange protocol=tcp\". "
           "The usual cure: as administrator, run \"net stop winnat\", then \"net start winnat\"; "
           "or restart the computer.\n";
  }
  const auto number = parseDigits(port);
  if (number && *number < 1024) {
    return "提示: 系统只允许管理员 (root) 使用 1024 以下的端口，端口 " + port + " 也不例外。\n" +
           "Note: the system lets only root use ports below 1024, port " + port + " among them.\n";
  }
  return "提示: 系统不允许本程序使用端口 " + port +
         " (可能是 SELinux 或 AppArmor 这类安全策略)。系统日志会写明原因: \"journalctl -b | grep -i denied\"\n" +
         "Note: the system does not let this program use port " + port +
         " (a security policy such as SELinux or AppArmor may forbid it). The system log says why: "
         "\"journalctl -b | grep -i denied\"\n";
}

}  // namespace

std::string portHint(std::string_view port, platform::ListenFailure failure,
                     const std::optional<platform::PortOwner>& owner, platform::HostSystem system) {
  switch (failure) {
    case platform::ListenFailure::inUse: return inUseHint(std::string(port), owner, system);
    case platform::ListenFailure::refused: return refusedHint(std::string(port), system);
    case platform::ListenFailure::other: break;
  }
  return {};
}

std::string portHintFor(std::string_view port, const std::error_code& error) {
  const auto failure = platform::listenFailureKind(error);
  std::optional<platform::PortOwner> owner;
  const auto number = parseDigits(port);
  if (failure == platform::ListenFailure::inUse && number && *number <= 65535)
    owner = platform::findLoopbackPortOwner(static_cast<std::uint16_t>(*number));
  return portHint(port, failure, owner, platform::hostSystem());
}

}  // namespace lumvera

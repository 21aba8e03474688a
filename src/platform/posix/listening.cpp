// The listener's own socket, and who holds the port when it cannot be had.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/platform.h"

namespace lumvera::platform {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

void setKeepAlive(int fd, std::chrono::seconds idle, std::chrono::seconds interval) {
  const int on = 1;
  const int idleSeconds = static_cast<int>(idle.count());
  const int intervalSeconds = static_cast<int>(interval.count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
}

std::optional<std::uint32_t> parseHex32(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The kernel prints each 32-bit word of an address as the number it is in
// memory, so a word read back compares with the address's network form.
bool isLoopbackOrAny(std::string_view hexAddress) {
  if (hexAddress.size() == 8) {
    const auto word = parseHex32(hexAddress);
    return word && (*word == htonl(INADDR_LOOPBACK) || *word == htonl(INADDR_ANY));
  }
  if (hexAddress.size() != 32) return false;
  std::uint32_t words[4];
  for (int i = 0; i < 4; ++i) {
    const auto word = parseHex32(hexAddress.substr(static_cast<std::size_t>(i) * 8, 8));
    if (!word) return false;
    words[i] = *word;
  }
  // "::" (which takes IPv4 too unless told otherwise) or ::ffff:127.0.0.1.
  if (words[0] != 0 || words[1] != 0) return false;
  if (words[2] == 0 && words[3] == 0) return true;
  return words[2] == htonl(0xffff) && words[3] == htonl(INADDR_LOOPBACK);
}

// The inodes of the sockets that listen on the port, from one of the
// kernel's tables ("/proc/net/tcp" or "/proc/net/tcp6").
std::vector<std::string> listeningInodes(const char* table, std::uint16_t port) {
  std::vector<std::string> inodes;
  std::ifstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const auto colon = local.find(':');
    if (state != "0A" || colon == std::string::npos || inode == "0") continue;
    const auto localPort = parseHex32(std::string_view(local).substr(colon + 1));
    if (localPort && *localPort == port && isLoopbackOrAny(std::string_view(local).substr(0, colon)))
      inodes.push_back(inode);
  }
  return inodes;
}

bool isProcessId(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// Whether one of the process's descriptors is the socket; false for a
// process whose descriptors this one may not read.
bool holdsSocket(const std::string& processFolder, const std::string& link) {
  DIR* descriptors = ::opendir((processFolder + "/fd").c_str());
  if (descriptors == nullptr) return false;
  bool found = false;
  char target[64];
  while (const dirent* entry = ::readdir(descriptors)) {
    const ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target);
    if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == link) {
      found = true;
      break;
    }
  }
  ::closedir(descriptors);
  return found;
}

// The first process met that has one of the sockets among its descriptors.
std::optional<PortOwner> processHoldingOneOf(const std::vector<std::string>& inodes) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return std::nullopt;
  std::optional<PortOwner> owner;
  while (const dirent* entry = ::readdir(processes)) {
    if (!isProcessId(entry->d_name)) continue;
    const std::string folder = std::string("/proc/") + entry->d_name;
    bool holds = false;
    for (const auto& inode : inodes) holds = holds || holdsSocket(folder, "socket:[" + inode + "]");
    if (!holds) continue;
    std::uint32_t processId = 0;
    std::from_chars(entry->d_name, entry->d_name + std::strlen(entry->d_name), processId);
    std::string name;
    std::getline(std::ifstream(folder + "/comm"), name);
    owner = PortOwner{processId, name};
    break;
  }
  ::closedir(processes);
  return owner;
}

}  // namespace

ListeningSocket openListeningSocket(std::uint32_t address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return {-1, lastError()};
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setKeepAlive(fd, keepAliveIdle, keepAliveInterval);
  // Linux refuses to bind a port whose old connections linger in TIME_WAIT
  // unless SO_REUSEADDR is set; it never lets two listeners share it.
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  endpoint.sin_addr.s_addr = htonl(address);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const std::error_code error = lastError();
    ::close(fd);
    return {-1, error};
  }
  return {fd, {}};
}

void closeSocket(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

// The copy shares the original's open file: its listen queue, its options
// and its non-blocking flag.
SocketCopy duplicateSocket(std::intptr_t handle) {
  const int copy = ::fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return {-1, lastError()};
  return {copy, {}};
}

// A security module or a sandbox refuses with EPERM where the kernel's own
// rule for low ports says EACCES.
ListenFailure listenFailureKind(const std::error_code& error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category())
    return ListenFailure::other;
  if (error.value() == EADDRINUSE) return ListenFailure::inUse;
  if (error.value() == EACCES || error.value() == EPERM) return ListenFailure::refused;
  return ListenFailure::other;
}

// An IPv4 listener first: an IPv6 one on the same port may take IPv6 alone.
std::optional<PortOwner> findLoopbackPortOwner(std::uint16_t port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const std::vector<std::string> inodes = listeningInodes(table, port);
    if (inodes.empty()) continue;
    if (auto owner = processHoldingOneOf(inodes)) return owner;
  }
  return std::nullopt;
}

HostSystem hostSystem() { return HostSystem::posix; }

}  // namespace lumvera::platform

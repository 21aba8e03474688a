// Resident memory of a server, idle and while it holds many kept-alive
// connections that each had one request answered.
//
//   lumvera_bench_idle_conns PORT PATH COUNT PID
//
// Sums VmRSS over PID and all its descendants (master and workers), before
// and after COUNT connections each send one keep-alive GET and read its
// reply, then closes them. Prints "idle_kib=... loaded_kib=... open=N".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "resident_memory.h"

namespace {

void collect(int pid, std::vector<int>& out) {
  out.push_back(pid);
  // Every thread's children file, so children forked by any thread count.
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream list(task.path() / "children");
    for (int child; list >> child;) collect(child, out);
  }
}

long treeRssKib(int pid) {
  std::vector<int> pids;
  collect(pid, pids);
  long total = 0;
  for (int p : pids) total += rssKib(p);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PORT PATH COUNT PID\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string request =
      std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const int count = std::atoi(argv[3]);
  const int pid = std::atoi(argv[4]);

  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  const long idle = treeRssKib(pid);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> sockets;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      std::fprintf(stderr, "connection %d: %s\n", i + 1, std::strerror(errno));
      if (fd >= 0) ::close(fd);
      break;
    }
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ::close(fd);
      break;
    }
    sockets.push_back(fd);
  }

  // Wait until every connection has its reply (or 10 s pass); read it all so
  // nothing stays queued in the server's send buffers.
  std::vector<bool> answered(sockets.size(), false);
  std::size_t pending = sockets.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char sink[65536];
  while (pending > 0 && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> polls;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < sockets.size(); ++i)
      if (!answered[i]) {
        polls.push_back({sockets[i], POLLIN, 0});
        index.push_back(i);
      }
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < polls.size(); ++k) {
      if (!polls[k].revents) continue;
      const ssize_t got = ::recv(polls[k].fd, sink, sizeof sink, MSG_DONTWAIT);
      if (got > 0) {
        answered[index[k]] = true;
        --pending;
      }
      if (got == 0) {
        answered[index[k]] = true;
        --pending;
      }
    }
  }
  // Drain what else arrived, then let the server settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : sockets)
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int open = 0;
  for (int fd : sockets) {
    char probe;
    const ssize_t got = ::recv(fd, &probe, 1, MSG_DONTWAIT | MSG_PEEK);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
  }
  const long loaded = treeRssKib(pid);
  for (int fd : sockets) ::close(fd);
  std::printf("idle_kib=%ld loaded_kib=%ld open=%d\n", idle, loaded, open);
  return open == count ? 0 : 1;
}

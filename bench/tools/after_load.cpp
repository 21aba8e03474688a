// Resident memory of a server before, during and after a burst of load:
// whether it gives back what the load took once the load is gone.
//
//   lumvera_bench_after_load PORT PID SMALL_PATH BIG_PATH [IDLE [DOWNLOADS]]
//
// Reads VmRSS of PID idle; opens IDLE (2000) kept-alive connections that each
// have SMALL_PATH answered; then DOWNLOADS (500) more connections fetch
// BIG_PATH at once, read to the end; closes every connection and reads VmRSS
// one second later. Prints "idle_kib=... peak_kib=... after_kib=...".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "resident_memory.h"

namespace {

struct Exchange {
  int fd = -1;
  std::string head;  // until the end of the reply head
  long long bodyLeft = -1;
  bool done = false;
};

int connectTo(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what arrived; true once the whole reply (by Content-Length) is in.
bool take(Exchange& exchange, char* sink, std::size_t sinkSize) {
  const ssize_t got = ::recv(exchange.fd, sink, sinkSize, MSG_DONTWAIT);
  if (got == 0) return exchange.done = true;
  if (got < 0) return false;
  if (exchange.bodyLeft < 0) {
    exchange.head.append(sink, static_cast<std::size_t>(got));
    const auto end = exchange.head.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const auto length = exchange.head.find("Content-Length: ");
    exchange.bodyLeft = length == std::string::npos ? 0 : std::atoll(exchange.head.c_str() + length + 16);
    exchange.bodyLeft -= static_cast<long long>(exchange.head.size() - end - 4);
  } else {
    exchange.bodyLeft -= got;
  }
  if (exchange.bodyLeft <= 0) exchange.done = true;
  return exchange.done;
}

// Starts count exchanges of one GET each, on kept-alive connections.
std::vector<Exchange> start(int port, const std::string& path, int count) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<Exchange> out;
  for (int i = 0; i < count; ++i) {
    Exchange exchange;
    exchange.fd = connectTo(port);
    if (exchange.fd < 0) {
      std::fprintf(stderr, "connection %d: %s\n", i + 1, std::strerror(errno));
      break;
    }
    if (::send(exchange.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ::close(exchange.fd);
      break;
    }
    out.push_back(std::move(exchange));
  }
  return out;
}

// Reads every reply to its end (or until 60 s pass), noting the highest RSS.
void finish(std::vector<Exchange>& exchanges, int pid, long& peak) {
  static char sink[1 << 16];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto nextSample = std::chrono::steady_clock::now();
  std::size_t pending = std::count_if(exchanges.begin(), exchanges.end(), [](const Exchange& e) { return !e.done; });
  while (pending > 0 && std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() >= nextSample) {
      peak = std::max(peak, rssKib(pid));
      nextSample = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    }
    std::vector<pollfd> polls;
    std::vector<Exchange*> owners;
    for (auto& e : exchanges)
      if (!e.done) {
        polls.push_back({e.fd, POLLIN, 0});
        owners.push_back(&e);
      }
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < polls.size(); ++k)
      if (polls[k].revents && take(*owners[k], sink, sizeof sink)) --pending;
  }
  peak = std::max(peak, rssKib(pid));
  if (pending > 0) std::fprintf(stderr, "%zu replies unfinished\n", pending);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::fprintf(stderr, "usage: %s PORT PID SMALL_PATH BIG_PATH [IDLE [DOWNLOADS]]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int pid = std::atoi(argv[2]);
  const int idleCount = argc > 5 ? std::atoi(argv[5]) : 2000;
  const int downloadCount = argc > 6 ? std::atoi(argv[6]) : 500;

  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  const long idle = rssKib(pid);
  long peak = idle;
  auto kept = start(port, argv[3], idleCount);
  finish(kept, pid, peak);
  auto downloads = start(port, argv[4], downloadCount);
  finish(downloads, pid, peak);
  const bool complete = static_cast<int>(kept.size()) == idleCount && static_cast<int>(downloads.size()) == downloadCount;
  for (auto& e : kept) ::close(e.fd);
  for (auto& e : downloads) ::close(e.fd);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = rssKib(pid);
  std::printf("idle_kib=%ld peak_kib=%ld after_kib=%ld\n", idle, peak, after);
  return complete ? 0 : 1;
}

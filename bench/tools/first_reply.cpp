// Time from a server's process start to its first "200" reply.
//
//   lumvera_bench_first_reply PORT PATH STARTS -- PROGRAM [ARGS...]
//
// Starts PROGRAM STARTS times (in its own process group, output dropped),
// polls 127.0.0.1:PORT with connect + "GET PATH" every 0.2 ms until a reply's
// status line says 200, then stops the group and waits until the port is
// free again. Prints one line: "median_ms=... min_ms=... max_ms=...".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// One attempt: 1 when a 200 came back, 0 when nothing listens or the reply
// was something else, -1 on a hard error.
int tryOnce(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return 0;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return 0;
  }
  // The status line is all we need; a listener that is not serving yet
  // (backlog only) gets a second to answer.
  char reply[64];
  std::size_t have = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  while (have < 12 && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    const ssize_t count = ::recv(fd, reply + have, sizeof reply - have, 0);
    if (count <= 0) break;
    have += static_cast<std::size_t>(count);
  }
  ::close(fd);
  return have >= 12 && std::memcmp(reply + 9, "200", 3) == 0 ? 1 : 0;
}

bool portIsFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
  ::close(fd);
  return refused;
}

void sleepMicros(long micros) {
  timespec t{0, micros * 1000};
  ::nanosleep(&t, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr, "usage: %s PORT PATH STARTS -- PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string request =
      std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const int starts = std::max(1, std::atoi(argv[3]));
  char** program = argv + 5;

  if (!portIsFree(port)) {
    std::fprintf(stderr, "port %d is already served\n", port);
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < starts; ++i) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execvp(program[0], program);
      ::_exit(127);
    }
    ::setpgid(child, child);
    bool served = false;
    const auto deadline = start + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      const int outcome = tryOnce(port, request);
      if (outcome == 1) {
        served = true;
        break;
      }
      if (outcome < 0) break;
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) break;
      sleepMicros(200);
    }
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::kill(-child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::kill(-child, SIGKILL);  // stragglers of the group (workers)
    if (!served) {
      std::fprintf(stderr, "start %d: no 200 within 10 s\n", i + 1);
      return 1;
    }
    times.push_back(elapsed);
    for (int wait = 0; wait < 5000 && !portIsFree(port); ++wait) sleepMicros(1000);
    sleepMicros(20000);
  }
  std::sort(times.begin(), times.end());
  const double median = times.size() % 2 ? times[times.size() / 2]
                                         : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::printf("median_ms=%.2f min_ms=%.2f max_ms=%.2f\n", median, times.front(), times.back());
  return 0;
}

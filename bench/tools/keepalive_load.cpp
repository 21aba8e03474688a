// A fixed number of kept-alive GETs, for counting what one costs the server
// (instructions under callgrind, system calls under strace -c) rather than
// timing it on a shared machine.
//
//   lumvera_bench_keepalive PORT PATH CONNECTIONS REQUESTS
//
// Opens CONNECTIONS connections and keeps one request in flight on each, as
// wrk does, until REQUESTS replies have been read whole. Prints "replies=N
// non200=N"; exits 1 when a connection broke or the server went quiet for
// 10 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Connection {
  int fd = -1;
  std::string received;
};

// The length of the reply at the start of received, once its head is in;
// 0 before.
std::size_t replyLength(const std::string& received) {
  const auto headEnd = received.find("\r\n\r\n");
  if (headEnd == std::string::npos) return 0;
  const auto field = received.find("\r\nContent-Length: ");
  const std::size_t body = field < headEnd ? std::strtoull(received.c_str() + field + 18, nullptr, 10) : 0;
  return headEnd + 4 + body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PORT PATH CONNECTIONS REQUESTS\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] + "\r\n\r\n";
  const int connectionCount = std::atoi(argv[3]);
  const long wanted = std::atol(argv[4]);

  std::vector<Connection> connections(static_cast<std::size_t>(connectionCount));
  std::vector<pollfd> polled;
  long sent = 0;
  for (auto& connection : connections) {
    connection.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(connection.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::perror("connect");
      return 1;
    }
    const int one = 1;
    ::setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    polled.push_back({connection.fd, POLLIN, 0});
    if (sent < wanted && ::write(connection.fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()))
      ++sent;
  }

  long replies = 0;
  long non200 = 0;
  char buffer[65536];
  while (replies < sent) {
    if (::poll(polled.data(), polled.size(), 10000) <= 0) {
      std::fprintf(stderr, "no reply for 10 s\n");
      return 1;
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      Connection& connection = connections[i];
      const ssize_t count = ::read(connection.fd, buffer, sizeof buffer);
      if (count <= 0) {
        std::fprintf(stderr, "connection %zu ended after %ld replies\n", i, replies);
        return 1;
      }
      connection.received.append(buffer, static_cast<std::size_t>(count));
      for (std::size_t length; (length = replyLength(connection.received)) != 0 &&
                               connection.received.size() >= length;) {
        if (!connection.received.starts_with("HTTP/1.1 200 ")) ++non200;
        connection.received.erase(0, length);
        ++replies;
        if (sent < wanted) {
          if (::write(connection.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            std::fprintf(stderr, "write failed\n");
            return 1;
          }
          ++sent;
        }
      }
    }
  }
  std::printf("replies=%ld non200=%ld\n", replies, non200);
  for (auto& connection : connections) ::close(connection.fd);
  return 0;
}

#include "http_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace lumvera::wine {
namespace {

int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool readMore(int fd, std::string& into) {
  char buffer[16384];
  const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
  if (count <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(count));
  return true;
}

std::optional<HttpReply> parseHead(const std::string& head) {
  HttpReply reply;
  reply.head = head;
  const auto firstLineEnd = head.find("\r\n");
  const auto statusStart = head.find(' ');
  if (statusStart == std::string::npos || statusStart > firstLineEnd) return std::nullopt;
  reply.status = std::atoi(head.c_str() + statusStart + 1);
  std::size_t lineStart = firstLineEnd + 2;
  while (lineStart < head.size()) {
    const auto lineEnd = head.find("\r\n", lineStart);
    if (lineEnd == lineStart || lineEnd == std::string::npos) break;
    const std::string line = head.substr(lineStart, lineEnd - lineStart);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      const auto valueStart = line.find_first_not_of(' ', colon + 1);
      reply.headers[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
    }
    lineStart = lineEnd + 2;
  }
  return reply;
}

}  // namespace

std::optional<HttpReply> httpExchange(int port, const std::string& request) {
  const int fd = connectTo(port);
  if (fd < 0) return std::nullopt;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return std::nullopt;
  }
  std::string received;
  std::size_t headEnd;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore(fd, received)) {
      close(fd);
      return std::nullopt;
    }
  }
  auto reply = parseHead(received.substr(0, headEnd + 4));
  if (!reply) {
    close(fd);
    return std::nullopt;
  }
  reply->body = received.substr(headEnd + 4);
  const bool isHead = request.rfind("HEAD ", 0) == 0;
  const auto length = reply->headers.find("content-length");
  if (isHead || reply->status == 304) {
    reply->body.clear();
  } else if (length != reply->headers.end()) {
    const auto wanted = static_cast<std::size_t>(std::stoull(length->second));
    while (reply->body.size() < wanted && readMore(fd, reply->body)) {
    }
    if (reply->body.size() != wanted) reply.reset();
  } else {
    while (readMore(fd, reply->body)) {
    }
  }
  close(fd);
  return reply;
}

bool waitForListener(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = connectTo(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace lumvera::wine

#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "launcher/launcher_routes.h"
#include "site/marker_route.h"
#include "text/ascii.h"

namespace lumvera::testing {

namespace {

std::unique_ptr<Listener> bindEphemeral(unsigned short& port) {
  BoundListener bound = bindListener("127.0.0.1:0");
  if (!bound.listener) throw std::runtime_error("bind failed: " + bound.portError.message() + bound.resourceFailure);
  auto listener = std::move(bound.listener);
  port = listener->acceptor.local_endpoint().port();
  return listener;
}

std::size_t parseChunked(std::string_view text, std::string& body) {
  std::size_t pos = 0;
  for (;;) {
    const auto lineEnd = text.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) return 0;
    const std::size_t size = std::stoul(std::string(text.substr(pos, lineEnd - pos)), nullptr, 16);
    pos = lineEnd + 2;
    if (size == 0) {
      const auto end = text.find("\r\n", pos);
      return end == std::string_view::npos ? 0 : end + 2;
    }
    if (text.size() < pos + size + 2) return 0;
    body.append(text.substr(pos, size));
    pos += size + 2;
  }
}

// Returns the reply's total length when text holds a whole reply, else 0.
std::size_t completeLength(std::string_view text, bool isHead, bool peerClosed, RawReply& reply) {
  const auto headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return 0;
  reply = RawReply{};
  reply.head = std::string(text.substr(0, headEnd + 4));
  const auto firstLineEnd = reply.head.find("\r\n");
  const std::string statusLine = reply.head.substr(0, firstLineEnd);
  if (statusLine.size() < 12) return 0;
  reply.status = std::stoi(statusLine.substr(9, 3));
  std::size_t pos = firstLineEnd + 2;
  while (pos < headEnd + 2) {
    const auto end = reply.head.find("\r\n", pos);
    const std::string line = reply.head.substr(pos, end - pos);
    const auto colon = line.find(':');
    reply.headers.emplace_back(line.substr(0, colon), std::string(trimHttpWhiteSpace(std::string_view(line).substr(colon + 1))));
    pos = end + 2;
  }
  const std::size_t bodyStart = headEnd + 4;
  const bool noBody = isHead || reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  if (noBody) return bodyStart;
  if (const auto te = reply.header("Transfer-Encoding"); te && equalsIgnoringAsciiCase(*te, "chunked")) {
    const std::size_t used = parseChunked(text.substr(bodyStart), reply.body);
    return used == 0 ? 0 : bodyStart + used;
  }
  if (const auto length = reply.header("Content-Length")) {
    const std::size_t n = std::stoull(*length);
    if (text.size() < bodyStart + n) return 0;
    reply.body = std::string(text.substr(bodyStart, n));
    return bodyStart + n;
  }
  if (!peerClosed) return 0;
  reply.body = std::string(text.substr(bodyStart));
  return text.size();
}

}  // namespace

TestServer::TestServer(Handler handler, unsigned threads) {
  auto listener = bindEphemeral(port_);
  server_ = std::make_unique<Server>(std::move(handler), threads);
  thread_ = std::thread([this, l = std::move(listener)]() mutable { server_->serve(std::move(l)); });
}

TestServer::TestServer(const std::string& webRoot, unsigned threads)
    : TestServer(launcherHandler(webRoot), threads) {}

TestServer::TestServer(Routes routes, unsigned threads) : TestServer(routeHandler(std::move(routes)), threads) {}

TestServer::~TestServer() { close(); }

void TestServer::close() {
  if (closed_) return;
  closed_ = true;
  server_->close();
  thread_.join();
}

std::optional<std::string> RawReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalsIgnoringAsciiCase(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> RawReply::headerNames() const {
  std::vector<std::string> names;
  for (const auto& [n, v] : headers) names.push_back(n);
  return names;
}

RawConnection::RawConnection(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void RawConnection::send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void RawConnection::closeWrite() { ::shutdown(fd_, SHUT_WR); }

bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
  if (peerClosed_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[65536];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    peerClosed_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<RawReply> RawConnection::readReply(bool isHead, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    RawReply reply;
    const std::size_t length = completeLength(pending_, isHead, peerClosed_, reply);
    if (length > 0) {
      pending_.erase(0, length);
      // A long reply's room goes, so that a test counting the server's
      // memory does not count its clients'.
      if (pending_.empty()) std::string().swap(pending_);
      return reply;
    }
    if (!fill(deadline)) {
      if (peerClosed_) {
        const std::size_t closedLength = completeLength(pending_, isHead, true, reply);
        if (closedLength > 0) {
          pending_.erase(0, closedLength);
          return reply;
        }
      }
      return std::nullopt;
    }
  }
}

std::string RawConnection::readUntilClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(deadline)) {
  }
  return std::exchange(pending_, {});
}

bool RawConnection::waitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(deadline)) pending_.clear();
  return peerClosed_;
}

std::optional<RawReply> fetch(unsigned short port, std::string_view request, bool isHead) {
  RawConnection connection(port);
  connection.send(request);
  return connection.readReply(isHead);
}

std::optional<RawReply> parseRawReply(std::string_view text, bool isHead) {
  RawReply reply;
  if (completeLength(text, isHead, true, reply) == 0) return std::nullopt;
  return reply;
}

Routes markerAnd(Handler catchAll) {
  Routes routes;
  routes.push_back(markerRoute());
  routes.push_back(Route{"/", Route::Match::prefix, std::move(catchAll)});
  return routes;
}

}  // namespace lumvera::testing

#include "client/http_client.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>

#include "client/gzip_body.h"
#include "client/reply_head.h"
#include "client/url.h"
#include "http/chunked_body.h"
#include "platform/platform.h"
#include "text/ascii.h"

namespace lumvera {
namespace {

using asio::ip::tcp;

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr int maxRequests = 10;

// What one exchange owns; the watchdog closes the socket when the deadline
// passes, which ends whatever operation is waiting.
struct Exchange {
  explicit Exchange(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  bool expired = false;
};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

enum class FramingKind { none, length, chunked, untilClose };

struct BodyFraming {
  FramingKind kind = FramingKind::untilClose;
  std::uint64_t length = 0;
};

// RFC 9112 section 6.3, for a reply to GET. nullopt for a "Content-Length"
// that is not one number, which section 6.3 item 5 makes an unrecoverable
// error.
std::optional<BodyFraming> bodyFramingOf(const ReplyHead& head) {
  if (head.status / 100 == 1 || head.status == 204 || head.status == 304) {
    return BodyFraming{FramingKind::none};
  }
  if (auto codings = head.fieldValue("Transfer-Encoding")) {
    auto lastComma = codings->rfind(',');
    auto last = trimHttpWhiteSpace(lastComma == std::string::npos ? std::string_view(*codings)
                                                        : std::string_view(*codings).substr(lastComma + 1));
    return BodyFraming{equalsIgnoringAsciiCase(last, "chunked") ? FramingKind::chunked : FramingKind::untilClose};
  }
  auto lengths = head.fieldValue("Content-Length");
  if (!lengths) return BodyFraming{FramingKind::untilClose};
  // Repeated equal values ("5, 5") are one length (RFC 9110 section 8.6).
  std::optional<std::uint64_t> length;
  std::string_view rest = *lengths;
  for (;;) {
    auto comma = rest.find(',');
    auto item = trimHttpWhiteSpace(rest.substr(0, comma));
    const auto value = parseDigits(item);
    if (!value || (length && *length != *value)) return std::nullopt;
    length = value;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return BodyFraming{FramingKind::length, *length};
}

// Takes the framed bytes of a body, unframes and inflates them as the head
// says, and hands the result on.
class BodyCollector {
 public:
  BodyCollector(BodyFraming framing, bool isGzip, const BodySink& sink) : framing_(framing), sink_(sink) {
    if (isGzip) gzip_.emplace(std::numeric_limits<std::size_t>::max());
  }

  bool isComplete() const {
    return framing_.kind == FramingKind::none ||
           (framing_.kind == FramingKind::length && framing_.length == 0);
  }

  // False once the body has ended or can take no more.
  bool take(std::string_view bytes) {
    switch (framing_.kind) {
      case FramingKind::none:
        return false;
      case FramingKind::length: {
        auto part = bytes.substr(0, static_cast<std::size_t>(
                                        std::min<std::uint64_t>(framing_.length, bytes.size())));
        framing_.length -= part.size();
        return deliver(part) && framing_.length > 0;
      }
      case FramingKind::chunked: {
        data_.clear();
        chunked_.read(bytes, &data_);
        return deliver(data_) && chunked_.state() == ChunkedBodyReader::State::more;
      }
      case FramingKind::untilClose:
        return deliver(bytes);
    }
    return false;
  }

 private:
  // A kibibyte of gzip inflates to a megabyte at the most, so no piece
  // handed on grows past that however the body was compressed.
  static constexpr std::size_t gzipPieceBytes = 1024;

  bool deliver(std::string_view data) {
    if (!gzip_) {
      if (!data.empty()) sink_(data);
      return true;
    }
    for (std::size_t at = 0; at < data.size(); at += gzipPieceBytes) {
      inflated_.clear();
      const auto state = gzip_->feed(data.substr(at, gzipPieceBytes), inflated_);
      if (!inflated_.empty()) sink_(inflated_);
      if (state != GzipDecoder::State::more) return false;
    }
    return true;
  }

  BodyFraming framing_;
  const BodySink& sink_;
  ChunkedBodyReader chunked_;
  std::optional<GzipDecoder> gzip_;
  std::string data_;
  std::string inflated_;
};

// The socket is opened here rather than by the connect, so that the platform
// can ready it first.
asio::awaitable<bool> connectToEndpoint(Exchange& exchange, const tcp::endpoint& endpoint) {
  asio::error_code ec;
  exchange.socket.close(ec);
  if (exchange.expired) co_return false;
  exchange.socket.open(endpoint.protocol(), ec);
  if (ec) co_return false;
  platform::prepareQuickConnect(static_cast<std::intptr_t>(exchange.socket.native_handle()));
  auto [connectError] = co_await exchange.socket.async_connect(endpoint, asTuple);
  co_return !connectError;
}

asio::awaitable<bool> connectTo(Exchange& exchange, const HttpUrl& url) {
  for (const auto& address : addressesOfHost(url.host)) {
    if (co_await connectToEndpoint(exchange, tcp::endpoint(address, url.port))) co_return true;
  }
  co_return false;
}

std::string requestFor(const HttpUrl& url) {
  return "GET " + url.target + " HTTP/1.1\r\nHost: " + url.hostHeader +
         "\r\nUser-Agent: lumvera-probe\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n";
}

// Reads up to the final reply head; interim 1xx heads other than 101 are
// skipped. Bytes after the head stay in buffer.
asio::awaitable<std::optional<ReplyHead>> readFinalHead(Exchange& exchange, std::string& buffer) {
  std::array<char, 16384> chunk;
  std::size_t alreadySeen = 0;
  for (;;) {
    auto parsed = parseReplyHead(buffer, alreadySeen);
    if (parsed.state == HeadParse::error) co_return std::nullopt;
    if (parsed.state == HeadParse::complete) {
      buffer.erase(0, parsed.length);
      alreadySeen = 0;
      if (parsed.head.status / 100 == 1 && parsed.head.status != 101) continue;
      co_return std::move(parsed.head);
    }
    alreadySeen = buffer.size();
    auto [ec, count] = co_await exchange.socket.async_read_some(asio::buffer(chunk), asTuple);
    if (ec) co_return std::nullopt;
    buffer.append(chunk.data(), count);
  }
}

asio::awaitable<void> readBody(Exchange& exchange, const ReplyHead& head, BodyFraming framing,
                               std::string_view alreadyRead, const BodySink& sink) {
  auto coding = head.fieldValue("Content-Encoding");
  BodyCollector collector(framing, coding && equalsIgnoringAsciiCase(trimHttpWhiteSpace(*coding), "gzip"), sink);
  bool wantsMore = !collector.isComplete() && (alreadyRead.empty() || collector.take(alreadyRead));
  std::array<char, 16384> chunk;
  while (wantsMore) {
    auto [ec, count] = co_await exchange.socket.async_read_some(asio::buffer(chunk), asTuple);
    // The end of the connection, a broken one and the deadline alike end the
    // body with what has arrived.
    if (ec) break;
    wantsMore = collector.take(std::string_view(chunk.data(), count));
  }
}

asio::awaitable<std::optional<int>> runExchange(Exchange& exchange, std::string url, const BodySink& sink) {
  for (int request = 1;; ++request) {
    auto target = parseHttpUrl(url);
    if (!target) co_return std::nullopt;
    // The result is taken before it is tested: GCC 12 can resume a finished
    // frame when an awaited result is negated inside a condition.
    const bool connected = co_await connectTo(exchange, *target);
    if (!connected) co_return std::nullopt;

    auto [writeError, written] =
        co_await asio::async_write(exchange.socket, asio::buffer(requestFor(*target)), asTuple);
    if (writeError) co_return std::nullopt;

    std::string buffer;
    auto head = co_await readFinalHead(exchange, buffer);
    if (!head) co_return std::nullopt;

    auto location = head->firstFieldValue("Location");
    if (isRedirect(head->status) && location && !location->empty()) {
      if (request == maxRequests) co_return std::nullopt;
      auto next = resolveReference(parseUriReference(url), parseUriReference(*location));
      if (!next.scheme || !equalsIgnoringAsciiCase(*next.scheme, "http")) co_return std::nullopt;
      url = recomposeUri(next);
      continue;
    }

    auto framing = bodyFramingOf(*head);
    if (!framing) co_return std::nullopt;
    co_await readBody(exchange, *head, *framing, buffer, sink);
    co_return head->status;
  }
}

}  // namespace

std::optional<asio::ip::address_v4> parseIPv4Numbers(std::string_view host) {
  std::uint32_t parts[4] = {};
  int count = 0;
  for (;;) {
    if (count == 4 || host.empty()) return std::nullopt;
    int base = 10;
    if (host.size() > 1 && host[0] == '0' && (host[1] == 'x' || host[1] == 'X')) {
      base = 16;
      host.remove_prefix(2);
    } else if (host.size() > 1 && host[0] == '0' && host[1] != '.') {
      base = 8;
      host.remove_prefix(1);
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(host.data(), host.data() + host.size(), value, base);
    if (ec != std::errc() || value > 0xFFFFFFFFu) return std::nullopt;
    parts[count++] = static_cast<std::uint32_t>(value);
    host.remove_prefix(static_cast<std::size_t>(end - host.data()));
    if (host.empty()) break;
    if (host[0] != '.') return std::nullopt;
    host.remove_prefix(1);
  }
  // Every part but the last is one byte; the last fills the bytes left.
  std::uint32_t result = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    result |= parts[i] << (24 - 8 * i);
  }
  const int lastBits = 32 - 8 * (count - 1);
  if (lastBits < 32 && parts[count - 1] >> lastBits != 0) return std::nullopt;
  return asio::ip::address_v4(result | parts[count - 1]);
}

std::vector<asio::ip::address> addressesOfHost(std::string_view host) {
  asio::error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  if (!ec) return {address};
  if (auto v4 = parseIPv4Numbers(host)) return {*v4};
  constexpr std::string_view loopbackName = "localhost";
  if (equalsIgnoringAsciiCase(host, loopbackName) ||
      (host.size() > loopbackName.size() &&
       host[host.size() - loopbackName.size() - 1] == '.' &&
       equalsIgnoringAsciiCase(host.substr(host.size() - loopbackName.size()), loopbackName))) {
    return {asio::ip::address_v4::loopback(), asio::ip::address_v6::loopback()};
  }
  return {};
}

std::optional<int> httpGet(std::string_view url, std::chrono::milliseconds timeLimit, const BodySink& body) {
  auto deadline = std::chrono::steady_clock::now() + timeLimit;
  try {
    asio::io_context io;
    Exchange exchange(io);
    asio::steady_timer watchdog(io, deadline);
    watchdog.async_wait([&exchange](asio::error_code ec) {
      if (ec) return;
      exchange.expired = true;
      exchange.socket.close(ec);
    });

    std::optional<int> result;
    asio::co_spawn(io, runExchange(exchange, std::string(url), body),
                   [&](std::exception_ptr error, std::optional<int> status) {
                     if (!error) result = status;
                     watchdog.cancel();
                   });
    io.run();
    return result;
  } catch (...) {
    // Only resource exhaustion throws here; to the caller it is one more
    // failed exchange.
    return std::nullopt;
  }
}

std::optional<HttpReply> httpGet(std::string_view url, std::chrono::milliseconds timeLimit) {
  std::string body;
  const auto status = httpGet(url, timeLimit, [&body](std::string_view piece) {
    body.append(piece.substr(0, maxReplyBodyBytes - std::min(body.size(), maxReplyBodyBytes)));
  });
  if (!status) return std::nullopt;
  return HttpReply{*status, std::move(body)};
}

}  // namespace lumvera

// A minimal HTTP/1.1 client for one GET under one overall deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

namespace lumvera {

struct HttpReply {
  int status = 0;
  std::string body;

  bool operator==(const HttpReply&) const = default;
};

// Takes a reply body piece by piece as it arrives, unframed and inflated.
using BodySink = std::function<void(std::string_view piece)>;

// Sends "GET" for an "http" URL and reads the reply; returns the final
// reply's status and hands its body to the sink, read to its end (or until
// the read breaks off) whatever its length, in pieces that stay small. The
// deadline, now plus timeLimit, covers resolving, connecting, sending, the
// reply head, every redirect and the body. Redirects (301, 302, 303, 307,
// 308 with a "Location") are followed, ten requests at most; a gzip body is
// inflated. Connects directly, whatever proxy the environment names; keeps
// no cookies. When the body's read ends early (deadline, a broken
// connection or coding), the bytes received until then are the body.
// nullopt when the exchange fails before a final reply head: nothing
// listening, deadline, not HTTP, a bad "Content-Length", a redirect reply to
// the tenth request, a redirect to a scheme other than "http".
std::optional<int> httpGet(std::string_view url, std::chrono::milliseconds timeLimit, const BodySink& body);

// A collected body keeps no more than this; the rest is read and dropped.
inline constexpr std::size_t maxReplyBodyBytes = 16 * 1024 * 1024;

// The same exchange with the body collected, up to maxReplyBodyBytes.
std::optional<HttpReply> httpGet(std::string_view url, std::chrono::milliseconds timeLimit);

// Where the client connects for a URL's host, found without any name
// service: an IPv6 or IPv4 address is itself, IPv4 also in the forms the C
// library's numeric reading takes ("127.1", "0x7f.0.0.1", "2130706433");
// "localhost" and the names below it are the loopback (RFC 6761 section
// 6.3), IPv4 first; any other name has no address, and an exchange that
// needs it fails. The client asks only the launcher's loopback listener,
// which no other name leads back to; and a static Linux program that used
// the system's resolver would need the name-service libraries of the glibc
// it was built with.
std::vector<asio::ip::address> addressesOfHost(std::string_view host);
// The C library's numeric IPv4 forms: one to four parts of decimal, octal
// (leading 0) or hexadecimal (leading 0x), the last filling the bytes left.
std::optional<asio::ip::address_v4> parseIPv4Numbers(std::string_view host);

}  // namespace lumvera

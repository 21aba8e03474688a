// A bare HTTP/1.1 exchange over loopback, so the tests see the bytes the
// server sends and nothing of a client library's making.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace lumvera::wine {

struct HttpReply {
  std::string head;  // status line and headers, up to and including the empty line
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Sends the request as given and reads one reply: the body by its
// "Content-Length", or to the end of the connection when there is none and
// the request method was not HEAD. Nothing on any failure.
std::optional<HttpReply> httpExchange(int port, const std::string& request);

// Whether something accepts connections on the port within the time limit.
bool waitForListener(int port, std::chrono::milliseconds limit);

}  // namespace lumvera::wine

#include "server/listener.h"

#include <string>

#include "platform/platform.h"
#include "text/ascii.h"

namespace lumvera {

namespace {

bool parseListenAddress(std::string_view address, asio::ip::address_v4& ip, unsigned short& port) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view portText = address.substr(colon + 1);
  const auto value = parseDigits(portText);
  if (!value || portText.size() > 5 || *value > 65535) return false;
  std::error_code error;
  ip = asio::ip::make_address_v4(std::string(address.substr(0, colon)), error);
  if (error) return false;
  port = static_cast<unsigned short>(*value);
  return true;
}

// The step of handing a socket to a reactor that failed, and why.
struct StepFailure {
  const char* step = nullptr;  // nullptr when none failed
  std::error_code failure;
};

// Hands a listening handle to the acceptor's reactor; it closes the handle
// when it cannot take it.
StepFailure adopt(asio::ip::tcp::acceptor& acceptor, std::intptr_t handle) {
  std::error_code failure;
  acceptor.assign(asio::ip::tcp::v4(), static_cast<asio::ip::tcp::acceptor::native_handle_type>(handle), failure);
  if (failure) {
    platform::closeSocket(handle);
    return {"registering the listener", failure};
  }
  // Made non-blocking here, so that its failure is one of start-up rather
  // than of the first accept.
  acceptor.non_blocking(true, failure);
  if (failure) return {"making the listener non-blocking", failure};
  // A peer that gave up before its connection was taken comes back as an
  // error of that accept. Left to itself, asio would instead wait for the
  // listener to be ready again, blocking the serving thread in a plain
  // accept, and with an edge-triggered reactor leaving the next waiting
  // connection untaken until yet another arrives.
  acceptor.set_option(asio::socket_base::enable_connection_aborted(true), failure);
  if (failure) return {"setting up the listener", failure};
  return {};
}

// Hands the bound socket to the listener's reactor. The port is ours from
// here on: what fails now is a resource of the service's own. Returns what
// failed, or nothing.
std::string takeOver(Listener& listener, std::intptr_t handle) {
  const StepFailure failed = adopt(listener.acceptor, handle);
  if (!failed.step) return {};
  return std::string(failed.step) + ": " + failed.failure.message();
}

}  // namespace

BoundListener bindListener(std::string_view address) {
  BoundListener bound;
  asio::ip::address_v4 ip;
  unsigned short port = 0;
  if (!parseListenAddress(address, ip, port)) {
    bound.portError = std::make_error_code(std::errc::invalid_argument);
    return bound;
  }
  try {
    // The reactor comes first: without it the port would be bound for
    // nothing.
    bound.listener = std::make_unique<Listener>();
  } catch (const std::exception& failure) {
    bound.resourceFailure = failure.what();
    return bound;
  }
  const auto socket = platform::openListeningSocket(ip.to_uint(), port);
  if (socket.error) {
    bound.listener.reset();
    bound.portError = socket.error;
    return bound;
  }
  if (const std::string failure = takeOver(*bound.listener, socket.handle); !failure.empty()) {
    bound.listener.reset();
    bound.resourceFailure = failure;
  }
  return bound;
}

std::unique_ptr<asio::ip::tcp::acceptor> shareListener(Listener& listener, asio::io_context& io) {
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io);
  const auto copy = platform::duplicateSocket(static_cast<std::intptr_t>(listener.acceptor.native_handle()));
  if (copy.error == std::errc::operation_not_supported) return nullptr;
  if (copy.error) throw std::system_error(copy.error, "sharing the listener");
  const StepFailure failed = adopt(*acceptor, copy.handle);
  if (failed.step) throw std::system_error(failed.failure, failed.step);
  return acceptor;
}

}  // namespace lumvera

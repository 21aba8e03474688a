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

// Hands a listening handle to the acceptor; it closes the handle when it
// cannot take it.
void adopt(asio::ip::tcp::acceptor& acceptor, std::intptr_t handle) {
  std::error_code failure;
  acceptor.assign(asio::ip::tcp::v4(), static_cast<asio::ip::tcp::acceptor::native_handle_type>(handle), failure);
  if (failure) {
    platform::closeSocket(handle);
    throw std::system_error(failure, "registering the listener");
  }
  // Made non-blocking here, so that its failure is one of start-up rather
  // than of the first accept.
  acceptor.non_blocking(true, failure);
  if (failure) throw std::system_error(failure, "making the listener non-blocking");
  // A peer that gave up before its connection was taken comes back as an
  // error of that accept. Left to itself, asio would instead wait for the
  // listener to be ready again, blocking the serving thread in a plain
  // accept, and with an edge-triggered reactor leaving the next waiting
  // connection untaken until yet another arrives.
  acceptor.set_option(asio::socket_base::enable_connection_aborted(true), failure);
  if (failure) throw std::system_error(failure, "setting up the listener");
}

}  // namespace

std::unique_ptr<Listener> bindListener(std::string_view address, std::error_code& error) {
  asio::ip::address_v4 ip;
  unsigned short port = 0;
  if (!parseListenAddress(address, ip, port)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  auto listener = std::make_unique<Listener>();
  const auto socket = platform::openListeningSocket(ip.to_uint(), port);
  if (socket.error) {
    error = socket.error;
    return nullptr;
  }
  error.clear();
  // The port is ours from here on: what fails now is a resource of the
  // service's own, and no reason to send the user looking for another
  // program.
  adopt(listener->acceptor, socket.handle);
  return listener;
}

std::unique_ptr<asio::ip::tcp::acceptor> shareListener(Listener& listener, asio::io_context& io) {
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io);
  const auto copy = platform::duplicateSocket(static_cast<std::intptr_t>(listener.acceptor.native_handle()));
  if (copy.error) throw std::system_error(copy.error, "sharing the listener");
  adopt(*acceptor, copy.handle);
  return acceptor;
}

}  // namespace lumvera

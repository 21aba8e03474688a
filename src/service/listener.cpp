/*
 * Parses an "ip:port" text and builds a listening IPv4 acceptor step by step; at each step a
 * failure returns null, with its error code.
 */
#include "service/listener.h"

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

}  // namespace

std::unique_ptr<Listener> bindListener(std::string_view address, std::error_code& error) {
  asio::ip::address_v4 ip;
  unsigned short port = 0;
  if (!parseListenAddress(address, ip, port)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  auto listener = std::make_unique<Listener>();
  auto& acceptor = listener->acceptor;
  acceptor.open(asio::ip::tcp::v4(), error);
  if (error) return nullptr;
  platform::prepareListeningSocket(static_cast<std::intptr_t>(acceptor.native_handle()));
  // Address reuse is set only where the platform says so; elsewhere the option is left unset.
  if (platform::listenerReusesTimeWaitPort()) {
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (error) return nullptr;
  }
  acceptor.bind(asio::ip::tcp::endpoint(ip, port), error);
  if (error) return nullptr;
  // max_listen_connections is asio's name for the system's largest backlog, SOMAXCONN.
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return nullptr;
  // Made non-blocking here, so that its failure is one of start-up rather
  // than of the first accept.
  acceptor.non_blocking(true, error);
  if (error) return nullptr;
  return listener;
}

}  // namespace lumvera

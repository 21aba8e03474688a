// The service's listening socket on the loopback address, bound before the
// server exists so that a taken port is known before anything else starts.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <string_view>
#include <system_error>

namespace lumvera {

// The first serving thread runs io; the server takes both over at start.
struct Listener {
  asio::io_context io{1};
  asio::ip::tcp::acceptor acceptor{io};
};

// Binds "ip:port" with the backlog SOMAXCONN, its handle kept from child
// processes. Every failure of the socket comes back alike as an error; a
// reactor that cannot be made throws std::system_error.
std::unique_ptr<Listener> bindListener(std::string_view address, std::error_code& error);

}  // namespace lumvera

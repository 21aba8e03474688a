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
// processes. A socket that cannot be made, bound or listen comes back as the
// error (the port cannot be had); what fails once the port is ours (the
// reactor, registering the listener with it, making it non-blocking) throws
// std::system_error, as a start-up resource the service could not have.
std::unique_ptr<Listener> bindListener(std::string_view address, std::error_code& error);

// Another acceptor of the same listening socket, on io, through a handle of
// its own: a thread that runs io then waits on and accepts from the listen
// queue itself. What fails throws std::system_error, as a start-up resource.
std::unique_ptr<asio::ip::tcp::acceptor> shareListener(Listener& listener, asio::io_context& io);

}  // namespace lumvera

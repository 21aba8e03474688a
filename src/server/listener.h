// The service's listening socket on the loopback address, bound before the
// server exists so that a taken port is known before anything else starts.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace lumvera {

// The first serving thread runs io; the server takes both over at start.
struct Listener {
  asio::io_context io{1};
  asio::ip::tcp::acceptor acceptor{io};
};

// What binding the listener came to: the listener, or why there is none.
struct BoundListener {
  std::unique_ptr<Listener> listener;
  // Why the port cannot be had: a socket that cannot be made, bound or
  // listen, or an address that is no "ip:port".
  std::error_code portError;
  // What failed once the port was ours, and why, as in "registering the
  // listener: Cannot allocate memory": a start-up resource of the service's
  // own (the reactor, registering the listener with it, making it
  // non-blocking), no reason to look for another program.
  std::string resourceFailure;
};

// Binds "ip:port" with the backlog SOMAXCONN, its handle kept from child
// processes. Every failure comes back in the result; nothing throws.
BoundListener bindListener(std::string_view address);

// Another acceptor of the same listening socket, on io, through a handle of
// its own: a thread that runs io then waits on and accepts from the listen
// queue itself. nullptr where the system has no such copies; what fails
// throws std::system_error, as a start-up resource.
std::unique_ptr<asio::ip::tcp::acceptor> shareListener(Listener& listener, asio::io_context& io);

}  // namespace lumvera

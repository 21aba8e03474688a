// The connections one service thread serves, so that closing the server can
// reach each of them. A connection enlists itself for as long as it is
// served; everything here runs on that one thread. One that enlists after
// closeAll finds its socket closed at once, however late its task started.
#pragma once

#include "server/awaiting.h"

namespace lumvera {

class ConnectionList {
  // The list is a ring through the list itself, so an entry leaves it
  // without a reference to the list: one word less in every connection.
  struct Links {
    Links* previous;
    Links* next;
  };

 public:
  // A socket's place in the list, held in the connection's own frame.
  class Entry : Links {
   public:
    Entry(ConnectionList& list, Socket& socket) : Links{&list.ring_, list.ring_.next}, socket_(socket) {
      next->previous = this;
      list.ring_.next = this;
      if (list.closed_) close(socket_);
    }
    ~Entry() {
      previous->next = next;
      next->previous = previous;
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    friend class ConnectionList;
    Socket& socket_;
  };

  ConnectionList() = default;
  ConnectionList(const ConnectionList&) = delete;
  ConnectionList& operator=(const ConnectionList&) = delete;

  // Cancels what waits on every listed socket, shuts it down and closes it;
  // their connections then end.
  void closeAll() {
    closed_ = true;
    for (Links* link = ring_.next; link != &ring_; link = link->next) close(static_cast<Entry*>(link)->socket_);
  }

 private:
  static void close(Socket& socket) {
    std::error_code ignored;
    // Every operation waiting on the socket ends first: under Wine a close
    // alone leaves an overlapped send to a peer that does not read pending,
    // and the connection's task, and the server's stop, waiting with it.
    socket.cancel(ignored);
    socket.shutdown(asio::socket_base::shutdown_both, ignored);
    socket.close(ignored);
  }

  Links ring_{&ring_, &ring_};
  bool closed_ = false;
};

}  // namespace lumvera

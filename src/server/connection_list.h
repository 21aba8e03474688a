// The connections one service thread serves, so that closing the server can
// reach each of them. A connection enlists itself for as long as it is
// served; everything here runs on that one thread. One that enlists after
// closeAll finds its socket closed at once, however late its task started.
#pragma once

#include "server/awaiting.h"

namespace lumvera {

class ConnectionList {
 public:
  // A socket's place in the list, held in the connection's own frame.
  class Entry {
   public:
    Entry(ConnectionList& list, Socket& socket) : list_(list), socket_(socket), next_(list.first_) {
      if (next_) next_->previous_ = this;
      list_.first_ = this;
      if (list_.closed_) list_.close(socket_);
    }
    ~Entry() {
      if (previous_) previous_->next_ = next_;
      else list_.first_ = next_;
      if (next_) next_->previous_ = previous_;
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    friend class ConnectionList;
    ConnectionList& list_;
    Socket& socket_;
    Entry* previous_ = nullptr;
    Entry* next_ = nullptr;
  };

  // Cancels what waits on every listed socket, shuts it down and closes it;
  // their connections then end.
  void closeAll() {
    closed_ = true;
    for (Entry* entry = first_; entry; entry = entry->next_) close(entry->socket_);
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

  Entry* first_ = nullptr;
  bool closed_ = false;
};

}  // namespace lumvera

// Closing the server reaches every connection of a thread, also one whose
// task starts only after the close.
#include <gtest/gtest.h>

#include <cstddef>  // before asio: see service/server.h

#include <asio/io_context.hpp>

#include "server/connection_list.h"

namespace lumvera {
namespace {

TEST(ConnectionList, CloseAllReachesListedAndLateConnections) {
  asio::io_context io;
  Socket early(io), late(io), gone(io);
  for (auto* socket : {&early, &late, &gone}) socket->open(asio::ip::tcp::v4());
  ConnectionList list;
  const ConnectionList::Entry listed(list, early);
  { const ConnectionList::Entry left(list, gone); }  // ended before the close: not reached
  list.closeAll();
  EXPECT_FALSE(early.is_open());
  EXPECT_TRUE(gone.is_open());

  const ConnectionList::Entry afterClose(list, late);
  EXPECT_FALSE(late.is_open());
}

}  // namespace
}  // namespace lumvera

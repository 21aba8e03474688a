// The end of a connection the server closes while its peer may still be
// sending: a close with unread input makes the system reset the connection,
// and the reset can take the end of the reply with it (RFC 9112 9.6).
#pragma once

#include <chrono>
#include <cstddef>

#include "server/awaiting.h"

namespace lumvera {

// How long, and how much, a closing connection reads and drops at the most.
// The time is a slow client's to take the reply's end; the bytes, several
// times the largest body dropped unread, stop a peer that never stops.
inline constexpr std::chrono::milliseconds stagedCloseTime{5000};
inline constexpr std::size_t stagedCloseBytes = 4 * 1024 * 1024;

// Shuts the sending side after the reply, then reads and drops what the peer
// still sends until it closes its side, stagedCloseTime passes or
// stagedCloseBytes have come; the caller closes the socket after. A stop of
// the server closes the socket, which ends the wait at once.
Task<void> drainBeforeClose(Socket& socket);

}  // namespace lumvera

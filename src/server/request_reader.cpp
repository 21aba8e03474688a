#include "server/request_reader.h"

#include <asio/use_awaitable.hpp>
#include <algorithm>

#include "http/chunked_body.h"
#include "server/awaiting.h"

namespace lumvera {

namespace {


// What is left of a request body after its handler is dropped up to this
// much; beyond it the connection closes instead.
constexpr std::size_t maxDroppedBodyBytes = 256 * 1024;
constexpr std::size_t readChunkBytes = 4096;
constexpr std::size_t scratchBytes = 64 * 1024;
constexpr std::size_t keptBufferBytes = 64 * 1024;

// The scratch space belongs to the thread, not to each of its connections:
// what a read brings into it is appended to the connection's own buffer
// before the next wait, so every connection of a thread shares it.
std::string& threadScratch() {
  thread_local std::string scratch;
  if (scratch.size() < scratchBytes) scratch.resize(scratchBytes);
  return scratch;
}

}  // namespace

asio::awaitable<std::optional<ParseStatus>> RequestReader::next() {
  // Bytes that came early keep their place; the room a long head or a
  // dropped body grew goes back before the wait for the next request.
  if (buffer_.capacity() > keptBufferBytes && buffer_.size() <= keptBufferBytes) std::string(buffer_).swap(buffer_);
  std::size_t scanned = 0;
  for (;;) {
    if (buffer_.empty()) {
      std::string().swap(buffer_);
      // An idle connection waits for readiness, not in a read: a read would
      // hold a buffer of its own for as long as the connection stays idle.
      // The wait costs asio an epoll_ctl to re-arm the socket, one call
      // per request, for a kilobyte less per kept connection.
      auto [waitError] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, use);
      if (waitError) co_return std::nullopt;
      std::string& scratch = threadScratch();
      std::error_code error;
      const std::size_t count = socket_.read_some(asio::buffer(scratch.data(), scratch.size()), error);
      if (isWouldBlock(error)) continue;
      if (error || count == 0) co_return std::nullopt;
      // A head that arrives whole is parsed where it landed.
      const std::string_view arrived(scratch.data(), count);
      const ParseResult parsed = parseRequestHead(arrived, request_, &scanned);
      if (parsed.status != ParseStatus::incomplete) {
        head_ = arrived;
        headLength_ = parsed.headLength;
        co_return parsed.status;
      }
      buffer_.assign(arrived);
    } else {
      const ParseResult parsed = parseRequestHead(buffer_, request_, &scanned);
      if (parsed.status != ParseStatus::incomplete) {
        head_ = buffer_;
        headLength_ = parsed.headLength;
        co_return parsed.status;
      }
    }
    // The rest of a head in pieces goes through the scratch space into the
    // connection's own buffer, where it is parsed.
    std::string& scratch = threadScratch();
    std::size_t count = 0;
    for (;;) {
      std::error_code error;
      count = socket_.read_some(asio::buffer(scratch.data(), scratch.size()), error);
      if (!isWouldBlock(error)) {
        if (error || count == 0) co_return std::nullopt;
        break;
      }
      auto [waitError] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, use);
      if (waitError) co_return std::nullopt;
    }
    buffer_.append(scratch.data(), count);
  }
}

void RequestReader::finishRequest() {
  request_.reset();
  if (head_.data() == buffer_.data()) buffer_.erase(0, headLength_);
  else buffer_.assign(head_.substr(headLength_));
  head_ = {};
}

asio::awaitable<std::error_code> RequestReader::readMore() {
  const std::size_t old = buffer_.size();
  const std::size_t chunk = std::max(readChunkBytes, std::min(old, scratchBytes));
  buffer_.resize(old + chunk);
  auto [error, count] = co_await socket_.async_read_some(asio::buffer(buffer_.data() + old, chunk), use);
  buffer_.resize(old + count);
  if (!error && count == 0) error = asio::error::eof;
  co_return error;
}

asio::awaitable<bool> RequestReader::dropBody(std::int64_t contentLength, bool isChunked) {
  if (!isChunked) {
    auto remaining = static_cast<std::uint64_t>(contentLength);
    std::size_t budget = maxDroppedBodyBytes;
    for (;;) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer_.size()));
      buffer_.erase(0, take);
      remaining -= take;
      if (remaining == 0) co_return true;
      if (take >= budget) co_return false;
      budget -= take;
      if (co_await readMore()) co_return false;
    }
  }
  ChunkedBodyReader body;
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t used = body.read(buffer_, nullptr);
    buffer_.erase(0, used);
    consumed += used;
    if (body.state() == ChunkedBodyReader::State::done) co_return true;
    if (body.state() == ChunkedBodyReader::State::error) co_return false;
    // Counted with its framing, so that endless trailer lines end as well.
    if (consumed > maxDroppedBodyBytes) co_return false;
    if (co_await readMore()) co_return false;
  }
}

}  // namespace lumvera

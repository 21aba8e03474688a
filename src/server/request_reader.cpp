#include "server/request_reader.h"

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

// So does the request a head is parsed into, with the bytes it was parsed
// from: the connection takes what it needs of them before it waits again,
// so an idle connection keeps no header list of its own.
struct ParsedHead {
  Request request;
  std::string_view bytes;
  std::size_t length = 0;
};

ParsedHead& threadHead() {
  thread_local ParsedHead head;
  return head;
}

}  // namespace

bool RequestReader::needsBytes() {
  if (first_) {
    first_ = false;
    return false;
  }
  if (!held_) return true;
  if (held_->capacity() > keptBufferBytes && held_->size() <= keptBufferBytes) std::string(*held_).swap(*held_);
  if (!held_->empty()) return bufferIsPiece_;
  held_.reset();
  return true;
}

std::string& RequestReader::held() {
  if (!held_) held_ = std::make_unique<std::string>();
  return *held_;
}

const Request& RequestReader::request() const { return threadHead().request; }

ParseStatus RequestReader::parse(std::string_view bytes) {
  ParsedHead& head = threadHead();
  std::size_t scanned = scanned_;
  const ParseResult parsed = parseRequestHead(bytes, head.request, &scanned);
  scanned_ = static_cast<std::uint32_t>(scanned);
  if (parsed.status != ParseStatus::incomplete) {
    head.bytes = bytes;
    head.length = parsed.headLength;
    bufferIsPiece_ = false;
  }
  return parsed.status;
}

std::optional<ParseStatus> RequestReader::readHead(Socket& socket) {
  if (holdsBytes() && !bufferIsPiece_) {
    if (const ParseStatus status = parse(*held_); status != ParseStatus::incomplete) return status;
    bufferIsPiece_ = true;
  }
  // The rest of a head in pieces goes through the scratch space into the
  // connection's own buffer, where it is parsed.
  for (;;) {
    std::string& scratch = threadScratch();
    std::error_code error;
    const std::size_t count = socket.read_some(asio::buffer(scratch.data(), scratch.size()), error);
    if (isWouldBlock(error)) return ParseStatus::incomplete;
    if (error || count == 0) return std::nullopt;
    const std::string_view arrived(scratch.data(), count);
    if (!holdsBytes()) {
      // A head that arrives whole is parsed where it landed.
      if (const ParseStatus status = parse(arrived); status != ParseStatus::incomplete) return status;
      held().assign(arrived);
    } else {
      held_->append(arrived);
      if (const ParseStatus status = parse(*held_); status != ParseStatus::incomplete) return status;
    }
    bufferIsPiece_ = true;
  }
}

void RequestReader::finishRequest() {
  ParsedHead& head = threadHead();
  head.request.reset();
  if (holdsBytes() && head.bytes.data() == held_->data()) {
    held_->erase(0, head.length);
  } else if (const std::string_view early = head.bytes.substr(head.length); !early.empty()) {
    held().assign(early);
  }
  head.bytes = {};
}

Task<std::error_code> RequestReader::readMore(Socket& socket) {
  std::string& bytes = held();
  const std::size_t old = bytes.size();
  const std::size_t chunk = std::max(readChunkBytes, std::min(old, scratchBytes));
  bytes.resize(old + chunk);
  auto [error, count] = co_await socket.async_read_some(asio::buffer(bytes.data() + old, chunk), useTask);
  bytes.resize(old + count);
  if (!error && count == 0) error = asio::error::eof;
  co_return error;
}

Task<bool> RequestReader::dropBody(Socket& socket, std::int64_t contentLength, bool isChunked) {
  std::string& bytes = held();
  if (!isChunked) {
    auto remaining = static_cast<std::uint64_t>(contentLength);
    std::size_t budget = maxDroppedBodyBytes;
    for (;;) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, bytes.size()));
      bytes.erase(0, take);
      remaining -= take;
      if (remaining == 0) co_return true;
      if (take >= budget) co_return false;
      budget -= take;
      if (co_await readMore(socket)) co_return false;
    }
  }
  ChunkedBodyReader body;
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t used = body.read(bytes, nullptr);
    bytes.erase(0, used);
    consumed += used;
    if (body.state() == ChunkedBodyReader::State::done) co_return true;
    if (body.state() == ChunkedBodyReader::State::error) co_return false;
    // Counted with its framing, so that endless trailer lines end as well.
    if (consumed > maxDroppedBodyBytes) co_return false;
    if (co_await readMore(socket)) co_return false;
  }
}

}  // namespace lumvera

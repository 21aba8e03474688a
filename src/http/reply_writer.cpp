#include "http/reply_writer.h"

#include <charconv>
#include <chrono>

#include "http/http_date.h"
#include "text/ascii.h"

namespace lumvera {

namespace {

constexpr std::string_view contentLength = "Content-Length";

bool statusAllowsBody(int status) { return !(status / 100 == 1 || status == 204 || status == 304); }

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

void appendLength(std::string& out, std::int64_t length) {
  out.append(contentLength);
  out.append(": ");
  appendDecimal(out, length);
  out.append("\r\n");
}

// The current "Date" value, formatted at most once a second per thread.
std::string_view currentHttpDate() {
  thread_local std::int64_t formattedSecond = -1;
  thread_local char text[httpDateLength];
  const auto now = std::chrono::system_clock::now();
  const std::int64_t second =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (second != formattedSecond) {
    formatHttpDate(second, text);
    formattedSecond = second;
  }
  return {text, sizeof text};
}

void writeHead(const Reply& reply, const Framing& framing, std::string& out) {
  out.append(framing.isAtLeast11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  appendDecimal(out, reply.status);
  out.push_back(' ');
  out.append(reasonPhrase(reply.status));
  out.append("\r\n");
  // A stated length goes where its name sorts among the handler's headers.
  bool lengthDue = reply.bodyLength.has_value();
  for (const auto& header : reply.headers) {
    if (lengthDue && header.name > contentLength) {
      appendLength(out, *reply.bodyLength);
      lengthDue = false;
    }
    appendHeader(out, header.name, header.value);
  }
  if (lengthDue) appendLength(out, *reply.bodyLength);
  appendHeader(out, "Date", currentHttpDate());
  if (framing.addsLength) appendLength(out, static_cast<std::int64_t>(reply.body.size()));
  if (framing.isAtLeast11 && !framing.keepAlive) appendHeader(out, "Connection", "close");
  if (!framing.isAtLeast11 && framing.keepAlive) appendHeader(out, "Connection", "keep-alive");
  if (framing.chunked) appendHeader(out, "Transfer-Encoding", "chunked");
  out.append("\r\n");
}

void writeMemoryBody(const Reply& reply, const Framing& framing, std::string& out) {
  if (!framing.sendBody || reply.body.empty()) {
    if (framing.chunked) out.append("0\r\n\r\n");
    return;
  }
  if (!framing.chunked) {
    out.append(reply.body);
    return;
  }
  char size[20];
  const auto end = std::to_chars(size, size + sizeof size, reply.body.size(), 16).ptr;
  out.append(size, end);
  out.append("\r\n");
  out.append(reply.body);
  out.append("\r\n0\r\n\r\n");
}

// Reads length bytes of the file at offset onto the end of out.
bool appendFileBytes(const BodyFile& file, std::int64_t offset, std::int64_t length, std::string& out) {
  const std::size_t old = out.size();
  out.resize(old + static_cast<std::size_t>(length));
  std::int64_t done = 0;
  while (done < length) {
    const auto count = file.readAt(offset + done,
                                   std::span<char>(out.data() + old + done, static_cast<std::size_t>(length - done)));
    if (count <= 0) return false;
    done += count;
  }
  return true;
}

}  // namespace

ByteRange rangeOf(const BodyPiece& piece) { return {piece.fileOffset, piece.fileLength}; }

RequestFacts requestFacts(const Request& request) {
  RequestFacts facts;
  facts.isHead = request.isHead();
  facts.isAtLeast11 = request.isAtLeast11();
  facts.clientSendsNoMore = request.headerHasToken("Connection", "close") ||
                            (!facts.isAtLeast11 && !request.headerHasToken("Connection", "keep-alive"));
  facts.clientWantsClose = facts.clientSendsNoMore || request.framingIsAmbiguous;
  if (request.framingIsAmbiguous) facts.clientSendsNoMore = false;
  return facts;
}

Framing frameReply(const Reply& reply, const RequestFacts& request, bool bodyRead, bool serverClosing) {
  Framing framing;
  framing.isAtLeast11 = request.isAtLeast11;
  const bool bodyAllowed = statusAllowsBody(reply.status);
  framing.sendBody = bodyAllowed && !request.isHead;
  bool hasLength = reply.bodyLength.has_value();
  if (!hasLength && bodyAllowed && reply.filePieces.empty()) {
    if (reply.body.size() <= heldBackBodyBytes) {
      // A HEAD reply only tells a length the handler actually produced.
      if (!request.isHead || !reply.body.empty()) framing.addsLength = hasLength = true;
    } else if (!request.isHead) {
      framing.chunked = request.isAtLeast11;
    }
  }
  const bool endIsKnown = hasLength || framing.chunked || !framing.sendBody;
  framing.keepAlive = !request.clientWantsClose && !reply.closeConnection && bodyRead && !serverClosing &&
                      (request.isAtLeast11 || endIsKnown);
  return framing;
}

WrittenReply writeReply(const Reply& reply, const Framing& framing, std::string& out, std::int64_t readInBytes) {
  writeHead(reply, framing, out);
  if (reply.filePieces.empty() || !framing.sendBody) {
    writeMemoryBody(reply, framing, out);
    return WrittenReply::whole;
  }
  std::int64_t fileBytes = 0;
  for (const auto& piece : reply.filePieces) fileBytes += piece.fileLength;
  if (fileBytes > readInBytes) {
    if (reply.multipart) appendPartHead(out, *reply.multipart, rangeOf(reply.filePieces.front()), true);
    return WrittenReply::fileRangesLeft;
  }
  for (std::size_t i = 0; i < reply.filePieces.size(); ++i) {
    const BodyPiece& piece = reply.filePieces[i];
    if (reply.multipart) appendPartHead(out, *reply.multipart, rangeOf(piece), i == 0);
    if (piece.fileLength > 0 && !appendFileBytes(reply.file, piece.fileOffset, piece.fileLength, out))
      return WrittenReply::fileUnreadable;
  }
  if (reply.multipart) appendClosingDelimiter(out, *reply.multipart);
  return WrittenReply::whole;
}

}  // namespace lumvera

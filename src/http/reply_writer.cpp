#include "http/reply_writer.h"

#include <charconv>
#include <chrono>

#include "http/http_date.h"
#include "text/ascii.h"

namespace lumvera {

namespace {

bool statusAllowsBody(int status) { return !(status / 100 == 1 || status == 204 || status == 304); }

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

std::string_view currentHttpDate() {
  thread_local std::int64_t formattedSecond = -1;
  thread_local char text[29];
  const auto now = std::chrono::system_clock::now();
  const std::int64_t second =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (second != formattedSecond) {
    formatHttpDate(second, text);
    formattedSecond = second;
  }
  return {text, sizeof text};
}

ReplyContext replyContextFor(const Request& request) {
  ReplyContext context;
  context.isHead = request.isHead();
  context.isHttp11 = request.isAtLeast11();
  context.clientWantsClose = request.headerHasToken("Connection", "close") ||
                             (!context.isHttp11 && !request.headerHasToken("Connection", "keep-alive"));
  return context;
}

Framing frameReply(const Reply& reply, const ReplyContext& context) {
  Framing framing;
  const bool bodyAllowed = statusAllowsBody(reply.status);
  framing.sendBody = bodyAllowed && !context.isHead;
  bool hasLength = reply.findHeader("Content-Length") != nullptr;
  if (!hasLength && bodyAllowed && reply.filePieces.empty()) {
    if (reply.body.size() <= heldBackBodyBytes) {
      // A HEAD reply only tells a length the handler actually produced.
      if (!context.isHead || !reply.body.empty()) framing.addsLength = hasLength = true;
    } else if (!context.isHead) {
      framing.chunked = context.isHttp11;
    }
  }
  framing.endIsKnown = hasLength || framing.chunked || !framing.sendBody;
  return framing;
}

bool keepsConnection(const ReplyContext& context, const Reply& reply, const Framing& framing, bool bodyRead,
                     bool serverClosing) {
  if (context.clientWantsClose || reply.closeConnection || !bodyRead || serverClosing) return false;
  return context.isHttp11 || framing.endIsKnown;
}

void writeReplyHead(const Reply& reply, const ReplyContext& context, const Framing& framing, std::string& out) {
  out.append(context.isHttp11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  appendDecimal(out, reply.status);
  out.push_back(' ');
  out.append(reasonPhrase(reply.status));
  out.append("\r\n");
  for (const auto& header : reply.headers) appendHeader(out, header.name, header.value);
  if (!reply.findHeader("Date")) appendHeader(out, "Date", currentHttpDate());
  if (framing.addsLength) {
    out.append("Content-Length: ");
    appendDecimal(out, static_cast<std::int64_t>(reply.body.size()));
    out.append("\r\n");
  }
  if (!reply.findHeader("Connection")) {
    if (context.isHttp11 && !framing.keepAlive) appendHeader(out, "Connection", "close");
    if (!context.isHttp11 && framing.keepAlive) appendHeader(out, "Connection", "keep-alive");
  }
  if (framing.chunked) appendHeader(out, "Transfer-Encoding", "chunked");
  out.append("\r\n");
}

void writeReplyBody(const Reply& reply, const Framing& framing, std::string& out) {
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

}  // namespace lumvera

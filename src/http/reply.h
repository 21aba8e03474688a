// What a handler returns: status, headers and a body that is either bytes in
// memory or pieces of an open file. Handlers build it and do no I/O; the
// connection frames and sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/body_file.h"
#include "http/multipart_body.h"

namespace lumvera {

// Header values that several replies carry, each written here once.
inline constexpr std::string_view plainTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view noStore = "no-store";
inline constexpr std::string_view noSniff = "nosniff";

// A header's value: a view of text that outlives every reply (a literal, a
// type from the table), which costs no copy, or a copy the value owns.
class HeaderValue {
 public:
  HeaderValue() = default;
  HeaderValue(std::string_view copied) : own_(copied), view_(own_) {}
  HeaderValue(const char* copied) : HeaderValue(std::string_view(copied)) {}
  HeaderValue(std::string owned) : own_(std::move(owned)), view_(own_) {}
  static HeaderValue lasting(std::string_view text) {
    HeaderValue value;
    value.view_ = text;
    return value;
  }
  HeaderValue(const HeaderValue& other) : own_(other.own_), view_(other.ownsText() ? own_ : other.view_) {}
  HeaderValue(HeaderValue&& other) noexcept { take(std::move(other)); }
  HeaderValue& operator=(HeaderValue other) noexcept {
    take(std::move(other));
    return *this;
  }

  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }
  bool operator==(std::string_view text) const { return view_ == text; }

 private:
  bool ownsText() const { return view_.data() == own_.data(); }
  // Whether the text is the other's own is asked before its string moves:
  // what a moved-from string points at is the library's affair.
  void take(HeaderValue&& other) noexcept {
    const bool owns = other.ownsText();
    own_ = std::move(other.own_);
    // A short copy lives inside the string itself: the view follows it.
    view_ = owns ? std::string_view(own_) : other.view_;
  }

  std::string own_;
  std::string_view view_;
};

struct ReplyHeader {
  std::string_view name;  // canonical name, always a literal
  HeaderValue value;
};

// A piece of a file body: bytes of the file.
struct BodyPiece {
  std::int64_t fileOffset = 0;
  std::int64_t fileLength = 0;
};

struct Reply {
  int status = 200;
  // Kept in byte order of their names, which is the order they are sent in.
  // Date, Connection and Transfer-Encoding are the writer's, and so is
  // Content-Length: a handler states a length in bodyLength.
  std::vector<ReplyHeader> headers;
  // The body's length as the handler states it: for a file body, whose
  // pieces the writer does not measure, or to tell a length where the writer
  // would tell none. Sent among the headers in their name order. Without it,
  // the writer measures the in-memory body.
  std::optional<std::int64_t> bodyLength;
  std::string body;
  BodyFile file;
  std::vector<BodyPiece> filePieces;  // empty unless the body comes from file
  // Set when the file pieces go as the parts of a multipart body.
  std::optional<MultipartBody> multipart;
  bool closeConnection = false;

  // Sets a header, replacing any earlier value of that name.
  void setHeader(std::string_view name, HeaderValue value);
  // Adds a header whose name sorts after every one set so far: for a
  // handler that knows its set, with no search.
  void addHeader(std::string_view name, HeaderValue value);
  // The header's value, or nullptr when it is not set.
  const HeaderValue* findHeader(std::string_view name) const;
};

// The standard reason phrase of a status code a handler replies with; empty
// for any other (the canned replies carry their own status lines).
std::string_view reasonPhrase(int status);

}  // namespace lumvera

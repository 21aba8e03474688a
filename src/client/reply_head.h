// The head of an HTTP/1.x reply: status line and header fields (RFC 9112
// sections 4 and 5). Socket-free, so it can be fed any bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumvera {

// A head longer than this is refused rather than buffered further.
inline constexpr std::size_t maxReplyHeadBytes = 1024 * 1024;

struct ReplyHead {
  int versionMinor = 1;  // HTTP/1.x
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> fields;  // in arrival order

  // All values of a list-valued field (name in any case) joined with ", " as
  // RFC 9110 section 5.3 allows; nullopt when the field is absent.
  std::optional<std::string> fieldValue(std::string_view name) const;

  // The value of the first field line of that name, for fields that are not
  // lists; nullopt when the field is absent.
  std::optional<std::string_view> firstFieldValue(std::string_view name) const;
};

enum class HeadParse { incomplete, complete, error };

struct ReplyHeadResult {
  HeadParse state = HeadParse::incomplete;
  ReplyHead head;
  std::size_t length = 0;  // bytes of the head, blank line included, when complete
};

// The offset just past the blank line that ends a head, searching from the
// given offset (a caller that buffers can skip what it has already searched);
// nullopt when the bytes hold no blank line yet. Lines end in CR LF or LF.
std::optional<std::size_t> findReplyHeadEnd(std::string_view bytes, std::size_t from = 0);

// Parses the head at the start of bytes. Incomplete while no blank line has
// arrived and the bytes stay within maxReplyHeadBytes; error for a head that
// is not HTTP/1.x or is malformed. A caller that buffers passes in
// alreadySeen the size of the bytes its last incomplete call was given, so
// that they are not searched again.
ReplyHeadResult parseReplyHead(std::string_view bytes, std::size_t alreadySeen = 0);

}  // namespace lumvera

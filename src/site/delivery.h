// File delivery: the replies about one file of the web root, with its
// conditional requests and byte ranges.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "http/reply.h"
#include "http/request.h"

namespace lumvera {

// A file of the site as found on disk: its path, and the file opened, or
// why it could not be.
struct FoundFile {
  std::string path;
  platform::File file;
  platform::FileError openError = platform::FileError::none;
};

// What the browser may keep of the site's replies: nothing (the default),
// or everything, asking each time whether it is still current, by the
// file's tag. Kept copies let the browser keep its compiled code as well.
enum class Caching { noStore, revalidate };

// A reply with the site's own headers, carried by every reply about a file
// but the error replies: the caching, no sniffing, and the file's type when
// a body of that type may follow (none on a 304).
Reply siteReply(int status, std::string_view contentType, Caching caching);

// The reply for a found file: why it could not be opened, what its
// conditions answer, or its content. The body stays on disk, described by
// pieces for the connection to send; the reply owns the open file. With
// revalidation the file's tag goes with each reply and its conditions.
Reply deliver(const Request& request, FoundFile found, Caching caching);

}  // namespace lumvera

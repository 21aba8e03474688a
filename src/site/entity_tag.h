// The tag of a file as it is on disk now, for a browser that keeps what it
// was sent and asks whether it is still current.
#pragma once

#include <string>

#include "platform/platform.h"

namespace lumvera {

// A strong entity tag (quotes included) made of the file's size, its
// modification time to the nanosecond and its identity, so that every
// change the file system records changes the tag: a rewrite within the same
// second, a file put in its place, a time set back after a write.
std::string entityTagFor(const platform::File& file);

}  // namespace lumvera

// Maps a decoded request path to the file path it names below the web root.
// Purely lexical: nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvera {

// The target for a request path (percent-escapes already decoded, no query)
// below webRoot, with "\" separators; "index.html" stands for the root itself.
// Empty when the target would lie outside the web root, or when Windows would
// read the path differently from its text (see the definition). webRoot is
// clean, as winpath::clean gives it.
std::optional<std::string> mapToTarget(std::string_view webRoot, std::string_view requestPath);

// True when target is webRoot or lies below it. For the web root "." that is
// any relative path that does not begin with "..".
bool isInsideRoot(std::string_view webRoot, std::string_view target);

}  // namespace lumvera

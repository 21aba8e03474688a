// The Windows path rules and the mapping of request paths below the web
// root, for a web root of each form the program can choose. The input is
// split at the first NUL into a decoded request path and a second path for
// join.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "paths/path_rules.h"
#include "paths/root_mapping.h"
#include "paths/url_path.h"

using namespace lumvera;

namespace {

constexpr std::string_view webRoots[] = {
    "web", ".", "C:\\Users\\me\\app\\web", "\\\\host\\share\\app\\web", "C:\\web", "\\\\?\\C:\\app\\web",
};

void checkCleaning(std::string_view path) {
  const std::string cleaned = winpath::clean(path);
  FUZZ_CHECK(!cleaned.empty());
  // A text that is all volume name comes back with "." appended and nothing
  // else changed ("/:" gives "/:.", "/??" gives "/??."), by the rule for an
  // empty rest, and cleaning reads it anew. A rooted path whose first element
  // begins with ":" cleans to "\:...", which the volume rule (any character
  // before a colon) then reads as a drive ("/./:.\x" gives "\:.\x", then
  // "\:\x"). Neither leaves the web root: the mapping below strips the
  // leading "\" and refuses or contains what is left. Any other path cleans
  // to a fixed point.
  if (winpath::volumeNameLength(path) < path.size() && !cleaned.starts_with("\\:"))
    FUZZ_CHECK(winpath::clean(cleaned) == cleaned);
  // The folder part cleans the text after the volume name on its own, so
  // "C:\/app\x" gives "C:\\app\" (the rest reads as a share): no fixed
  // point to check there, only that it runs and keeps the volume name.
  const std::string folder = winpath::folderPart(path);
  FUZZ_CHECK(!folder.empty());
  FUZZ_CHECK(folder.size() >= winpath::volumeNameLength(path));
}

void checkMapping(std::string_view webRoot, std::string_view requestPath) {
  const auto target = mapToTarget(webRoot, requestPath);
  if (!target) return;
  FUZZ_CHECK(isInsideRoot(webRoot, *target));
  // Under the root by its text, not only by the containment test itself.
  std::string_view below = *target;
  if (webRoot == ".") {
    FUZZ_CHECK(!target->empty() && !winpath::isSeparator(target->front()));
    FUZZ_CHECK(winpath::volumeNameLength(*target) == 0);
  } else {
    FUZZ_CHECK(target->starts_with(webRoot));
    below.remove_prefix(webRoot.size());
    FUZZ_CHECK(below.empty() || below.front() == '\\');
  }
  FUZZ_CHECK(!hasDotDotElement(below));
  FUZZ_CHECK(below.find('\0') == std::string_view::npos);
  FUZZ_CHECK(winpath::clean(*target) == *target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto nul = rest.find('\0');
  const std::string_view first = rest.substr(0, nul);
  const std::string_view second = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  checkCleaning(rest);
  checkCleaning(first);
  winpath::join(first, second);

  for (const auto webRoot : webRoots) {
    checkMapping(webRoot, first);
    checkMapping(webRoot, rest);  // NULs included: refused, never cut short
  }
  return 0;
}

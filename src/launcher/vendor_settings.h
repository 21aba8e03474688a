// What a vendor sets when building the launcher, beside the port: how the
// site's replies let the vendor's app use the browser.
#pragma once

#include <string>
#include <string_view>

namespace lumvera {

struct VendorSettings {
  std::string_view port;
  // Every reply of the site makes its pages cross-origin isolated.
  bool crossOriginIsolated = false;
  // File replies may be kept by the browser, which revalidates them by tag.
  bool revalidating = false;
};

// The settings in a line for a support desk, as --version shows them:
// "port 18767, cross-origin isolated, revalidating".
std::string settingsLine(const VendorSettings& settings);

}  // namespace lumvera

#include "launcher/vendor_settings.h"

namespace lumvera {

std::string settingsLine(const VendorSettings& settings) {
  std::string line = "port ";
  line.append(settings.port);
  if (settings.crossOriginIsolated) line += ", cross-origin isolated";
  if (settings.revalidating) line += ", revalidating";
  return line;
}

}  // namespace lumvera

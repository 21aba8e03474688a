#include "site/entity_tag.h"

#include <cstdint>

namespace lumvera {

namespace {

void appendHex(std::string& out, std::uint64_t value) {
  constexpr char digits[] = "0123456789abcdef";
  char text[16];
  int length = 0;
  do {
    text[length++] = digits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (length > 0) out.push_back(text[--length]);
}

}  // namespace

std::string entityTagFor(const platform::File& file) {
  const platform::FileIdentity identity = file.identity();
  std::string tag;
  tag.reserve(80);
  tag.push_back('"');
  appendHex(tag, static_cast<std::uint64_t>(file.size()));
  tag.push_back('-');
  appendHex(tag, static_cast<std::uint64_t>(file.modifiedSeconds()));
  tag.push_back('.');
  appendHex(tag, static_cast<std::uint32_t>(file.modifiedNanoseconds()));
  tag.push_back('-');
  appendHex(tag, identity.volume);
  tag.push_back('.');
  appendHex(tag, identity.number);
  tag.push_back('-');
  appendHex(tag, static_cast<std::uint64_t>(identity.changedSeconds));
  tag.push_back('.');
  appendHex(tag, static_cast<std::uint32_t>(identity.changedNanoseconds));
  tag.push_back('"');
  return tag;
}

}  // namespace lumvera

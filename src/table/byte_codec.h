// Little-endian integers in file bytes, read and written a byte at a time, so that the result
// depends neither on the host's byte order nor on the alignment of the pointer. Every format
// codec (table header, index pages, memo header) encodes its integers through these.
#pragma once

#include <cstdint>

constexpr uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8));
}

constexpr uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
         (uint32_t{p[3]} << 24);
}

constexpr void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

namespace byte_codec_check {
constexpr bool RoundTrips() {
  uint8_t bytes[4] = {};
  StoreLe32(bytes, 0x89ABCDEFu);
  if (bytes[0] != 0xEF || bytes[3] != 0x89 || LoadLe32(bytes) != 0x89ABCDEFu) return false;
  StoreLe16(bytes, 0xFE01);
  return bytes[0] == 0x01 && bytes[1] == 0xFE && LoadLe16(bytes) == 0xFE01;
}
static_assert(RoundTrips(), "little-endian byte order");
}  // namespace byte_codec_check

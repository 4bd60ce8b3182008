/*
 * Computes a CRC-32 one byte at a time from a 256-entry table that is built at compile time.
 */
#include "util/crc32.h"

#include <array>

namespace corvane {

namespace {

constexpr std::array<std::uint32_t, 256> makeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    }
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

}  // namespace

std::uint32_t crc32(std::string_view data, std::uint32_t crc) {
  // Undoes the final inversion of an earlier result so pieces can chain; the default 0 becomes
  // 0xFFFFFFFF.
  crc = ~crc;
  for (const char ch : data) {
    crc = kTable[(crc ^ static_cast<unsigned char>(ch)) & 0xFFU] ^ (crc >> 8);
  }
  return ~crc;
}

}  // namespace corvane

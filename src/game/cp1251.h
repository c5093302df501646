#pragma once
// Text from the game servers: Windows-1251 bytes to UTF-8.

#include <cstdint>
#include <span>
#include <string>

namespace zarvek {

// Every byte has a meaning in the code page table, so the conversion cannot fail; 0x98, which the code
// page leaves unassigned, becomes U+0098 as Windows itself converts it.
std::string decode1251(std::span<const std::uint8_t> bytes);

}  // namespace zarvek

#pragma once
// Strict base64 (RFC 4648 standard alphabet): canonical "=" padding, zero bits left over in
// the last symbol, and no other character, white space included.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace base64 {

Result<std::vector<std::uint8_t>> decode(std::string_view text);
std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace base64

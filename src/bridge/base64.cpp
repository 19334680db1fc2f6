#include "bridge/base64.hpp"

#include <array>

namespace base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}

constexpr std::array<std::int8_t, 256> kValues = make_values();

int value_of(char c) {
  return kValues[static_cast<unsigned char>(c)];
}

std::string bad_character(std::size_t offset) {
  return "invalid base64: unexpected character at offset " + std::to_string(offset);
}

// The offset of the first character of a group of four that is not in the alphabet.
std::size_t first_invalid(std::string_view group, std::size_t group_offset) {
  std::size_t i = 0;
  while (i < group.size() && value_of(group[i]) != kInvalid) ++i;
  return group_offset + i;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64: length is not a multiple of 4");
  if (text.empty()) return std::vector<std::uint8_t>{};

  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 - padding);
  std::uint8_t* out = bytes.data();

  // Every group but the last is four symbols without padding.
  const std::size_t full_end = text.size() - 4;
  for (std::size_t i = 0; i < full_end; i += 4) {
    const int a = value_of(text[i]), b = value_of(text[i + 1]), c = value_of(text[i + 2]),
              d = value_of(text[i + 3]);
    if ((a | b | c | d) < 0) return fail(bad_character(first_invalid(text.substr(i, 4), i)));
    const std::uint32_t group =
        (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    *out++ = static_cast<std::uint8_t>(group >> 16);
    *out++ = static_cast<std::uint8_t>(group >> 8);
    *out++ = static_cast<std::uint8_t>(group);
  }

  const std::string_view last = text.substr(full_end, 4 - padding);
  if (first_invalid(last, 0) != last.size()) return fail(bad_character(first_invalid(last, full_end)));
  std::uint32_t group = 0;
  for (char c : last) group = (group << 6) | std::uint32_t(value_of(c));
  group <<= 6 * padding;
  // A canonical encoding leaves the bits below the last whole byte at zero.
  const std::uint32_t leftover_mask = padding == 2 ? 0xFFFF : padding == 1 ? 0xFF : 0;
  if ((group & leftover_mask) != 0) return fail("invalid base64: non-zero bits after the last byte");
  for (std::size_t k = 0; k < 3 - padding; ++k) *out++ = static_cast<std::uint8_t>(group >> (16 - 8 * k));
  return bytes;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return text;
  std::uint32_t group = std::uint32_t(bytes[i]) << 16;
  if (rest == 2) group |= std::uint32_t(bytes[i + 1]) << 8;
  text += kAlphabet[group >> 18];
  text += kAlphabet[(group >> 12) & 63];
  text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  text += '=';
  return text;
}

}  // namespace base64

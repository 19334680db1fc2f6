#include "bridge/base64.hpp"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define RIRIV_BASE64_AVX2 1
#endif

namespace base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each table gives a symbol's six bits already in their place within a group of 24, or kBad
// for a character outside the alphabet; one OR of four lookups decodes and checks a group.
constexpr std::uint32_t kBad = 0x01000000;
using Table = std::array<std::uint32_t, 256>;

constexpr Table shifted_values(int shift) {
  Table table{};
  table.fill(kBad);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint32_t>(i) << shift;
  return table;
}

constexpr std::array<Table, 4> kShifted = {shifted_values(18), shifted_values(12), shifted_values(6),
                                           shifted_values(0)};

bool in_alphabet(char c) {
  return kShifted[3][static_cast<unsigned char>(c)] != kBad;
}

std::string bad_character(std::size_t offset) {
  return "invalid base64: unexpected character at offset " + std::to_string(offset);
}

// The offset of the first character of a group of four that is not in the alphabet.
std::size_t first_invalid(std::string_view group, std::size_t group_offset) {
  std::size_t i = 0;
  while (i < group.size() && in_alphabet(group[i])) ++i;
  return group_offset + i;
}

// Decodes groups of four symbols into `out` up to the first group that holds anything else;
// returns the number of characters decoded.
std::size_t decode_groups(std::string_view text, std::uint8_t* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const std::uint32_t group =
        kShifted[0][in[i]] | kShifted[1][in[i + 1]] | kShifted[2][in[i + 2]] | kShifted[3][in[i + 3]];
    if (group & kBad) break;
    out[0] = static_cast<std::uint8_t>(group >> 16);
    out[1] = static_cast<std::uint8_t>(group >> 8);
    out[2] = static_cast<std::uint8_t>(group);
    out += 3;
  }
  return i;
}

#ifdef RIRIV_BASE64_AVX2

// 32 symbols to 24 bytes per step with AVX2: the symbols are classified by their two nibbles
// (a character outside the alphabet has a bit in common between its two class masks), shifted
// to their values, and packed. Stops before the first block with any other character and
// leaves the rest to decode_groups, which also finds the offending offset.
__attribute__((target("avx2"))) std::size_t decode_blocks(std::string_view text, std::uint8_t* out,
                                                          std::size_t room) {
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                          0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                          0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                            19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2F);
  const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                         4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);

  std::size_t i = 0;
  // Each store writes 32 bytes of which 24 count: the 8 after them must still be in the buffer.
  for (; i + 32 <= text.size() && i / 4 * 3 + 32 <= room; i += 32) {
    const __m256i symbols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(symbols, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(symbols, mask_2f);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i is_slash = _mm256_cmpeq_epi8(symbols, mask_2f);
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(is_slash, hi_nibbles));
    const __m256i values = _mm256_add_epi8(symbols, roll);
    const __m256i pairs = _mm256_maddubs_epi16(values, pack_pairs);
    const __m256i quads = _mm256_madd_epi16(pairs, pack_quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), gather);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i / 4 * 3), bytes);
  }
  return i;
}

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

std::size_t decode_wide(std::string_view text, std::uint8_t* out, std::size_t room) {
  return has_avx2() ? decode_blocks(text, out, room) : 0;
}

#else

std::size_t decode_wide(std::string_view, std::uint8_t*, std::size_t) {
  return 0;
}

#endif

}  // namespace

Result<Bytes> decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64: length is not a multiple of 4");
  if (text.empty()) return Bytes{};

  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  Bytes bytes(text.size() / 4 * 3 - padding);

  // Every group but the last is four symbols without padding.
  const std::size_t full_end = text.size() - 4;
  const std::string_view full = text.substr(0, full_end);
  std::size_t done = decode_wide(full, bytes.data(), bytes.size());
  done += decode_groups(full.substr(done), bytes.data() + done / 4 * 3);
  if (done != full_end) return fail(bad_character(first_invalid(text.substr(done, 4), done)));

  const std::string_view last = text.substr(full_end, 4 - padding);
  if (first_invalid(last, 0) != last.size()) return fail(bad_character(first_invalid(last, full_end)));
  std::uint32_t group = 0;
  for (char c : last) group = (group << 6) | kShifted[3][static_cast<unsigned char>(c)];
  group <<= 6 * padding;
  // A canonical encoding leaves the bits below the last whole byte at zero.
  const std::uint32_t leftover_mask = padding == 2 ? 0xFFFF : padding == 1 ? 0xFF : 0;
  if ((group & leftover_mask) != 0) return fail("invalid base64: non-zero bits after the last byte");
  std::uint8_t* out = bytes.data() + full_end / 4 * 3;
  for (std::size_t k = 0; k < 3 - padding; ++k) *out++ = static_cast<std::uint8_t>(group >> (16 - 8 * k));
  return bytes;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  char* out = text.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    *out++ = kAlphabet[group >> 18];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = kAlphabet[(group >> 6) & 63];
    *out++ = kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return text;
  // The last one or two bytes; the "=" already in place pad the group.
  std::uint32_t group = std::uint32_t(bytes[i]) << 16;
  if (rest == 2) group |= std::uint32_t(bytes[i + 1]) << 8;
  *out++ = kAlphabet[group >> 18];
  *out++ = kAlphabet[(group >> 12) & 63];
  if (rest == 2) *out = kAlphabet[(group >> 6) & 63];
  return text;
}

}  // namespace base64

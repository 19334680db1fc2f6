// The strict base64 of print and terminal data: whatever the decoder takes, encoding gives
// back exactly (one canonical text per byte string), and any bytes survive the round trip.

#include <algorithm>
#include <span>

#include "bridge/base64.hpp"
#include "fuzz.hpp"

std::vector<std::string> fuzz_seeds() {
  std::vector<std::string> seeds;
  const std::string receipt = "\x1B@\x1B\x61\x01Rorirevi\n\x1D\x56\x42";
  for (std::size_t length = 0; length <= receipt.size(); ++length) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(receipt.data());
    seeds.push_back(base64::encode(std::span(bytes, length)));
  }
  seeds.push_back("QQ=");
  seeds.push_back("QR==");
  seeds.push_back("QQ==\n");
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  if (auto decoded = base64::decode(input)) {
    fuzz::require(base64::encode(*decoded) == input, "a decoded text encodes back to itself");
  }
  const std::string encoded = base64::encode(std::span(data, size));
  const auto again = base64::decode(encoded);
  fuzz::require(again && std::ranges::equal(*again, std::span(data, size)), "any bytes survive encoding");
  return 0;
}

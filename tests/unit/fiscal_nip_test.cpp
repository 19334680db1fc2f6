// The buyer's NIP: printed only when it is ten digits.

#include "bridge/fiscal/nip.hpp"

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

TEST(ValidNip, TakesExactlyTenDigits) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1234563218", true},  {"123-456-32-18", false}, {"12345632181", false},
      {std::nullopt, false}, {" 1234563218", false},   {"123456321a", false},
      {"", false},
  };
  for (const auto& [nip, valid] : cases) {
    fiscal::Receipt receipt;
    receipt.buyer_nip = nip;
    EXPECT_EQ(fiscal::valid_nip(receipt), valid ? nip : std::nullopt) << nip.value_or("(none)");
  }
}

}  // namespace

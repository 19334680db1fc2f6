#include "bridge/fiscal/nip.hpp"

#include "common/text.hpp"

namespace fiscal {

std::optional<std::string> valid_nip(const Receipt& receipt) {
  if (!receipt.buyer_nip || receipt.buyer_nip->size() != 10 || !text::all_ascii_digits(*receipt.buyer_nip))
    return std::nullopt;
  return receipt.buyer_nip;
}

}  // namespace fiscal

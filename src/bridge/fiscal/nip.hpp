#pragma once
// The buyer's tax number (NIP): printed on a receipt only when it has the form printers take.

#include <optional>
#include <string>

#include "bridge/fiscal/job.hpp"

namespace fiscal {

// The buyer's NIP when it is exactly ten ASCII digits.
std::optional<std::string> valid_nip(const Receipt& receipt);

}  // namespace fiscal

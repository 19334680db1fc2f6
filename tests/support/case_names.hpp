#pragma once
// Names for the cases of parameterised tests, which take only letters, digits and "_".

#include <algorithm>
#include <string>
#include <string_view>

namespace test_support {

// An address with its dots and colons as underscores: "fe80::1" gives fe80__1.
inline std::string address_case_name(std::string_view address) {
  std::string name(address);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '.' || c == ':'; }, '_');
  return name;
}

}  // namespace test_support

#pragma once
// What every fuzz target shares. A target is one file NAME_fuzz.cpp that defines
// LLVMFuzzerTestOneInput and fuzz_seeds: the inputs its fuzzing starts from, written from the
// wire format it reads (with the program's own encoders where it has them), so no binary
// corpus is kept in the repository. `NAME_fuzz --write-seeds=DIR` writes them, one file each.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

std::vector<std::string> fuzz_seeds();

namespace fuzz {

// Stops the run as a crash, saying which property of the reader failed.
[[noreturn]] void broken(std::string_view what);

inline void require(bool holds, std::string_view what) {
  if (!holds) broken(what);
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at its first zero byte: the two parts of a target with two inputs.
std::pair<std::string_view, std::string_view> split(std::string_view input);

}  // namespace fuzz

// The seed writer and the helpers every target links.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "fuzz.hpp"

namespace fuzz {

void broken(std::string_view what) {
  std::fprintf(stderr, "broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

std::pair<std::string_view, std::string_view> split(std::string_view input) {
  const auto zero = input.find('\0');
  if (zero == std::string_view::npos) return {input, {}};
  return {input.substr(0, zero), input.substr(zero + 1)};
}

}  // namespace fuzz

namespace {

constexpr std::string_view kWriteSeeds = "--write-seeds=";

// Writes the target's seeds into `folder` (made if need be), replacing earlier ones.
int write_seeds(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "cannot make %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  const auto seeds = fuzz_seeds();
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(folder / ("seed-" + std::to_string(i)), std::ios::binary);
    out << seeds[i];
    if (!out) return 1;
  }
  return 0;
}

}  // namespace

// libFuzzer calls this before it reads its own flags, so the seed writer can take its flag
// and end the run here.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = (*argv)[i];
    if (arg.starts_with(kWriteSeeds)) std::exit(write_seeds(std::string(arg.substr(kWriteSeeds.size()))));
  }
  return 0;
}

#include "support/temp_dir.hpp"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {

// A folder of its own under the system's temporary folder, readable by its owner only.
TempDir::TempDir() {
  std::random_device source;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("ririv-test-" + std::to_string(source()));
    std::error_code error;
    if (!std::filesystem::create_directory(candidate, error)) continue;
    std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
    path_ = std::move(candidate);
    return;
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support

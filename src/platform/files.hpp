#pragma once
// Whole-file writes that never leave a half-written file behind.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace platform {

// Makes `content` the whole content of the file at `path`, creating missing folders above it.
// The text goes to a temporary file in the same folder that then replaces the target, so a
// failure part way leaves the old file as it was. An existing file that cannot be written is
// left alone and its error returned. Errors read "{message} (os error {code})".
Result<void> replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace platform

#pragma once
// Whole-file writes that never leave a half-written file behind, and appends to a file or
// device path.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/io_error.hpp"

namespace platform {

// Makes `content` the whole content of the file at `path`, creating missing folders above it.
// The text goes to a temporary file in the same folder that then replaces the target, so a
// failure part way leaves the old file as it was. An existing file that cannot be written is
// left alone and its error returned. Errors read "{message} (os error {code})".
Result<void> replace_file(const std::filesystem::path& path, std::string_view content);

// Appends `data` to the file or device at `path` (UTF-8 text, used as written), creating a
// missing file and never truncating one. Blocks for as long as the device takes.
Result<void, IoError> append_to_file(const std::string& path, std::span<const std::uint8_t> data);

}  // namespace platform

#pragma once
// Where the program keeps its settings on this computer.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace platform {

// The per-user configuration folder of the application `app_id`. The folder is not
// created here. Fails when the system gives no per-user folder.
Result<std::filesystem::path> config_folder(std::string_view app_id);

}  // namespace platform

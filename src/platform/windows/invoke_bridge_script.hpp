#pragma once
// The bridge script, invoke_bridge.js, as the build carries it inside the program.

#include <span>

#include "platform/shell.hpp"

namespace platform::windows {

std::span<const EmbeddedFile> invoke_bridge_files();

}  // namespace platform::windows

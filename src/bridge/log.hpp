#pragma once
// The program's log: error records on standard error, one line each.

#include <string_view>

namespace logging {

inline constexpr std::string_view kTarget = "rorirevi_ririv_uvezuz_lib";

// Writes "ERROR {target}: {message}" as one line to standard error.
void error(std::string_view message, std::string_view target = kTarget);

}  // namespace logging

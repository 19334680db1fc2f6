#include "platform/folders.hpp"

#include <cstdlib>
#include <utility>

namespace platform {
namespace {

// An environment value that names a folder; the base-directory rules ignore relative ones.
const char* absolute_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// A path converts to text as well, so the result needs telling which side it is.
Result<std::filesystem::path> folder(std::filesystem::path path) {
  return Result<std::filesystem::path>(boost::system::in_place_value, std::move(path));
}

}  // namespace

Result<std::filesystem::path> config_folder(std::string_view app_id) {
  if (const char* config_home = absolute_env("XDG_CONFIG_HOME")) {
    return folder(std::filesystem::path(config_home) / app_id);
  }
  if (const char* home = absolute_env("HOME")) {
    return folder(std::filesystem::path(home) / ".config" / app_id);
  }
  return fail("no configuration folder: neither XDG_CONFIG_HOME nor HOME names a folder");
}

}  // namespace platform

// What the window says when it cannot show the page: what failed, so that a shop's support can
// tell a missing runtime from a broken installation or a failing engine.

#include <cstdio>
#include <optional>
#include <string>

#include "platform/windows/shell_internal.hpp"

namespace platform::windows {

std::string page_failure(std::string_view reason) {
  std::string line = "The settings page could not be shown: ";
  line.append(reason).append(".");
  return line;
}

namespace {

std::string code_of(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return code;
}

// What the engine's own failures at its start mean, where it names them: most of them are
// about its data folder, which the text names so that support can go and look.
std::optional<std::string> engine_reason(HRESULT result, std::string_view data_folder) {
  const std::string folder = "the web view's data folder " + std::string(data_folder);
  switch (result) {
    case E_ACCESSDENIED:
      return folder + " could not be created: access is denied";
    case HRESULT_FROM_WIN32(ERROR_FILE_EXISTS):
      return folder + " could not be created: a file of that name is in its place";
    case HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED):
      return "the Microsoft Edge WebView2 Runtime that " + folder + " was made with has been removed";
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL):
      return folder + " holds too many older versions of the Microsoft Edge WebView2 Runtime";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string step_failure(std::string_view step, HRESULT result) {
  std::string reason(step);
  reason.append(" failed with ").append(code_of(result));
  return page_failure(reason);
}

std::string engine_failure(HRESULT result, std::string_view data_folder) {
  // What the engine answers when no runtime is installed.
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
    return "The settings page needs the Microsoft Edge WebView2 Runtime.";
  const auto reason = engine_reason(result, data_folder);
  if (!reason) return step_failure("starting the web engine", result);
  return page_failure(*reason + " (" + code_of(result) + ")");
}

}  // namespace platform::windows

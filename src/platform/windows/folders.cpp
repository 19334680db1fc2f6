#include "platform/folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <utility>

#include "platform/io_error.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

struct TaskMemFree {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

}  // namespace

Result<std::filesystem::path> config_folder(std::string_view app_id) {
  wchar_t* found = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &found);
  std::unique_ptr<wchar_t, TaskMemFree> roaming(found);
  if (FAILED(result) || !roaming) {
    return fail("no configuration folder: " + IoError::from_os(HRESULT_CODE(result)).text());
  }
  std::filesystem::path folder = std::filesystem::path(roaming.get()) / windows::widen(app_id);
  return Result<std::filesystem::path>(boost::system::in_place_value, std::move(folder));
}

}  // namespace platform

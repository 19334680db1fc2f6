// The web engine's environment through WebView2Loader.dll, which ships beside the program and
// is loaded only when the window asks for the engine: the program imports nothing but the
// system's own DLLs, and a missing or broken loader leaves it running with its plain window,
// which names the loader and where it was looked for.

#include <windows.h>

#include <knownfolders.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/io_error.hpp"
#include "platform/windows/shell_internal.hpp"
#include "platform/windows/wide.hpp"

namespace platform::windows {
namespace {

constexpr const wchar_t* kLoaderName = L"WebView2Loader.dll";

using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);

std::filesystem::path program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

// The loader is taken from the program's own folder only, never from the search path. It
// stays loaded for the life of the process; where it cannot be had, the text says why.
Result<CreateEnvironment> load_create_environment() {
  static const Result<CreateEnvironment> create = []() -> Result<CreateEnvironment> {
    const auto folder = program_folder();
    if (folder.empty()) return fail("the program's own folder, where WebView2Loader.dll is, is not known");
    HMODULE loader = ::LoadLibraryW((folder / kLoaderName).c_str());
    if (loader == nullptr) {
      const int error = static_cast<int>(::GetLastError());
      return fail("WebView2Loader.dll could not be loaded from " + narrow(folder.wstring()) + ": " +
                  IoError::from_os(error).text());
    }
    // Through void*: the system hands out every function under one generic type.
    auto entry = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (entry == nullptr)
      return fail("WebView2Loader.dll in " + narrow(folder.wstring()) +
                  " has no CreateCoreWebView2EnvironmentWithOptions");
    return entry;
  }();
  return create;
}

struct TaskMemFree {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

// The engine keeps its profile in the user's local application data, in the application's
// folder. Never beside the program, where the user may not write: that is where the engine puts
// it when it is given no folder.
Result<std::wstring> data_folder(const std::string& identifier, KnownFolderLookup find_folder) {
  wchar_t* found = nullptr;
  HRESULT result = find_folder(FOLDERID_LocalAppData, 0, nullptr, &found);
  std::unique_ptr<wchar_t, TaskMemFree> local(found);
  if (SUCCEEDED(result) && !local) result = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  if (FAILED(result))
    return fail("the local application-data folder, where the web view keeps its data, could not be found: " +
                IoError::from_os(HRESULT_CODE(result)).text());
  return (std::filesystem::path(local.get()) / widen(identifier) / L"WebView2").wstring();
}

}  // namespace

EnvironmentFactory loader_environment(const ShellConfig& config, KnownFolderLookup find_folder) {
  auto folder = data_folder(config.identifier, find_folder);
  std::string named = folder ? narrow(*folder) : std::string();
  return {[folder = std::move(folder)](
              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) -> Result<HRESULT> {
            if (!folder) return fail(folder.error());
            const auto create = load_create_environment();
            if (!create) return fail(create.error());
            return (*create)(nullptr, folder->c_str(), nullptr, completed);
          },
          std::move(named)};
}

}  // namespace platform::windows

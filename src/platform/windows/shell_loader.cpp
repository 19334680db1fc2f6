// The web engine's environment through WebView2Loader.dll, which ships beside the program and
// is loaded only when the window asks for the engine: the program imports nothing but the
// system's own DLLs, and a missing or broken loader leaves it running with its plain window.

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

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
// stays loaded for the life of the process.
CreateEnvironment load_create_environment() {
  static const CreateEnvironment create = [] {
    const auto folder = program_folder();
    HMODULE loader = folder.empty() ? nullptr : ::LoadLibraryW((folder / kLoaderName).c_str());
    if (loader == nullptr) return CreateEnvironment{};
    // Through void*: the system hands out every function under one generic type.
    return reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  }();
  return create;
}

struct TaskMemFree {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

// The engine keeps its profile in the user's local application data, in the application's
// folder: never beside the program, where the user may not write.
std::wstring data_folder(const std::string& identifier) {
  wchar_t* found = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &found);
  std::unique_ptr<wchar_t, TaskMemFree> local(found);
  if (FAILED(result) || !local) return {};
  return (std::filesystem::path(local.get()) / widen(identifier) / L"WebView2").wstring();
}

}  // namespace

EnvironmentFactory loader_environment(const ShellConfig& config) {
  return [folder = data_folder(config.identifier)](
             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
    const CreateEnvironment create = load_create_environment();
    if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    return create(nullptr, folder.empty() ? nullptr : folder.c_str(), nullptr, completed);
  };
}

}  // namespace platform::windows

// The window shell as the program sees it: setup, then the window from its own module.

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/window_module.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The module is never unloaded (RTLD_NODELETE): GTK keeps its types and callbacks to the end
// of the process. Closing the handle only gives back the reference.
struct CloseModule {
  void operator()(void* module) const { dlclose(module); }
};
using Module = std::unique_ptr<void, CloseModule>;

constexpr std::string_view kLoadError = "the window could not be loaded: ";

std::string load_error() {
  const char* error = dlerror();
  return std::string(kLoadError) + (error ? error : "no entry");
}

// The folder of the program's own file, links resolved.
std::optional<fs::path> program_folder() {
  std::error_code error;
  const fs::path program = fs::canonical("/proc/self/exe", error);
  if (error) return std::nullopt;
  return program.parent_path();
}

// Where the module may be: beside the program, as in the build tree, then where an installation
// puts it. Both are absolute paths, never a bare name: that would be looked up along the search
// path, where an empty entry is the current folder, so a file of the module's name in whatever
// folder the program was started from could be run in its place.
std::vector<fs::path> module_places(const fs::path& folder) {
  return {folder / RIRIV_WINDOW_MODULE,
          (folder / RIRIV_INSTALLED_MODULE_DIR / RIRIV_WINDOW_MODULE).lexically_normal()};
}

// The first place that holds the module.
std::optional<fs::path> find_module(const std::vector<fs::path>& places) {
  for (const auto& place : places) {
    std::error_code error;
    if (fs::exists(place, error)) return place;
  }
  return std::nullopt;
}

std::string missing_module(const std::vector<fs::path>& places) {
  return std::string(kLoadError) + RIRIV_WINDOW_MODULE + " is in neither " +
         places[0].parent_path().string() + " nor " + places[1].parent_path().string();
}

// Every symbol is bound now, so a missing library or symbol is a start-up error here rather
// than the end of the program later.
Result<window_module::RunWindow*> load_window(Module& module) {
  const auto folder = program_folder();
  if (!folder) return fail(std::string(kLoadError) + "the program's own folder is unknown");
  const auto places = module_places(*folder);
  const auto path = find_module(places);
  if (!path) return fail(missing_module(places));
  module.reset(dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  if (!module) return fail(load_error());
  auto* entry = static_cast<window_module::RunWindow* const*>(dlsym(module.get(), window_module::kEntry));
  if (!entry || !*entry) return fail(load_error());
  return *entry;
}

}  // namespace

Result<void> run_shell(const ShellConfig& config, const SetupHook& setup, InvokeHandler handler) {
  // Set up first of all: the server listens while the window's libraries are loaded, the
  // toolkit connects to the display and the window is built, which takes many times longer.
  // The page is loaded only afterwards, so every call it makes finds the program ready.
  if (auto ready = setup(); !ready) return ready;
  Module module;
  auto run_window = load_window(module);
  if (!run_window) return fail(run_window.error());
  return (*run_window)(config, std::move(handler));
}

}  // namespace platform

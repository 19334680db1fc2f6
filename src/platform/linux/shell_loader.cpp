// The window shell as the program sees it: setup, then the window from its own module.

#include <dlfcn.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/linux/window_module.hpp"

namespace platform {
namespace {

// The module is never unloaded (RTLD_NODELETE): GTK keeps its types and callbacks to the end
// of the process. Closing the handle only gives back the reference.
struct CloseModule {
  void operator()(void* module) const { dlclose(module); }
};
using Module = std::unique_ptr<void, CloseModule>;

std::string load_error() {
  const char* error = dlerror();
  return std::string("the window could not be loaded: ") + (error ? error : "no entry");
}

// The program's RUNPATH tells where the module is. Every symbol is bound now, so a missing
// library or symbol is a start-up error here rather than the end of the program later.
Result<window_module::RunWindow*> load_window(Module& module) {
  module.reset(dlopen(RIRIV_WINDOW_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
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

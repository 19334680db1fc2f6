#pragma once
// What the program and its window module agree on. GTK and WebKit come with the module, and
// mapping them takes several times longer than the rest of the start, so the program loads
// the module only once its server listens.

#include "platform/shell.hpp"

namespace platform::window_module {

// Builds the window and runs the event loop until the window is closed; setup has run.
using RunWindow = Result<void>(const ShellConfig& config, InvokeHandler handler);

// The name under which the module exports a constant pointer to its RunWindow.
inline constexpr const char* kEntry = "ririv_run_window";

}  // namespace platform::window_module

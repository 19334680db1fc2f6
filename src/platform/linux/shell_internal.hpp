#pragma once
// Internals of the GTK shell, shared by its source files only.

#include <memory>
#include <string>

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include "platform/shell.hpp"

namespace platform::shell_internal {

// The scheme and host the page is served under; the page's own origin.
inline constexpr const char* kScheme = "ririv";
inline constexpr std::string_view kOrigin = "ririv://localhost";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

Result<std::string> decompress(const EmbeddedFile& file);

// Serves `config.page` under kOrigin with the security policy as a response header.
// `config` must outlive `context`.
void serve_page(WebKitWebContext* context, const ShellConfig& config);

// Defines the page's `shell.invoke` and hands every call to `handler`.
void install_invoke_bridge(WebKitUserContentManager* manager, InvokeHandler handler);

}  // namespace platform::shell_internal

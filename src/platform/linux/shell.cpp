// The window shell on GTK 3 and WebKitGTK, the entry of the window module.

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/shell_internal.hpp"
#include "platform/linux/window_module.hpp"

namespace platform {
namespace {

using shell_internal::GPtr;

// The view stays on the program's own pages: the invoke bridge is meant for them only, and a
// link or script of the page must not take the window to a foreign site.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri.starts_with(std::string(shell_internal::kOrigin) + "/")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page runs in a web process of its own. Should that process end unexpectedly (it
// crashed, or the system took its memory back), the window would show its last picture for
// good while the program runs on; the page is loaded anew instead. The short pause keeps a
// page that brings its process down at once from keeping the machine busy.
constexpr guint kReloadPauseMs = 1000;
constexpr const char* kStartUriKey = "ririv-start-uri";

gboolean load_start_page(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  webkit_web_view_load_uri(view, static_cast<const char*>(g_object_get_data(G_OBJECT(view), kStartUriKey)));
  return G_SOURCE_REMOVE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kReloadPauseMs, load_start_page, g_object_ref(view), g_object_unref);
}

void set_icons(GtkWindow* window, std::span<const EmbeddedFile> icons) {
  GList* pixbufs = nullptr;
  for (const auto& icon : icons) {
    auto png = shell_internal::decompress(icon);
    if (!png) continue;
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()),
                                           png->size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
      pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
    }
  }
  gtk_window_set_icon_list(window, pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

WebKitWebView* make_view(WebKitWebContext* context, WebKitUserContentManager* manager) {
  GPtr<WebKitSettings> settings(webkit_settings_new());
  // The page's console messages are printed on the terminal, where they can be read.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                   manager, "settings", settings.get(), nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  return view;
}

Result<void> run_window(const ShellConfig& config, InvokeHandler handler) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("building the application failed: no display");

  // Not an ephemeral context: the engine prints the page's console messages only
  // for a session that keeps its data.
  GPtr<WebKitWebContext> context(webkit_web_context_new());
  shell_internal::serve_page(context.get(), config);
  GPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  shell_internal::install_invoke_bridge(manager.get(), std::move(handler));
  WebKitWebView* view = make_view(context.get(), manager.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, config.label.c_str());
  gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  set_icons(GTK_WINDOW(window), config.icons);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string start_uri = std::string(shell_internal::kOrigin) + config.start_page;
  g_object_set_data_full(G_OBJECT(view), kStartUriKey, g_strdup(start_uri.c_str()), g_free);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  load_start_page(view);
  gtk_main();
  return {};
}

}  // namespace
}  // namespace platform

// The module's entry, looked up by its unmangled name when the program loads the module.
extern "C" platform::window_module::RunWindow* const ririv_run_window = &platform::run_window;

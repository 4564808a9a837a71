#include "window/window_shell.h"

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "window/app_address.h"
#include "window/context_menu_policy.h"
#include "window/font_lookups.h"
#include "window/front_on_call.h"
#include "window/navigation_policy.h"
#include "window/page_event_sink.h"
#include "window/page_requests.h"
#include "window/page_scheme.h"
#include "window/page_scripts.h"
#include "window/test_hook.h"
#include "window/view_settings.h"
#include "window/window_background.h"

namespace tessarune {

struct WindowShell::Impl {
  bool folder_dialog = false;
  bool url_opener = false;
  CommandHandler commands;
  std::shared_ptr<PageTarget> target = std::make_shared<PageTarget>();
  PageEventsHandle events = std::make_shared<WebViewPageEvents>(target);
  std::unique_ptr<TestHook> test_hook;
  PageServices services;
  PageScheme scheme;

  bool opened = false;
  std::optional<std::string> display_failure;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  std::optional<WindowBackground> background;

  void open();
  bool shows_app_page() const;
  static void on_theme_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data);
};

namespace {

std::string data_folder(const gchar* base) {
  gchar* path = g_build_filename(base, "tessarune", "webview", nullptr);
  std::string folder(path);
  g_free(path);
  return folder;
}

void add_script(WebKitUserContentManager* content, std::string_view source, const char* world) {
  std::string text(source);
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void set_window_icon(GtkWindow* window, const PageAssets& assets) {
  const PageAsset* icon = assets.find("/app-icon.png");
  if (icon == nullptr) return;
  GInputStream* stream = g_memory_input_stream_new_from_data(icon->data, static_cast<gssize>(icon->size), nullptr);
  // Decoded at the largest size a window manager shows: at its full 1024 pixels the
  // icon would hold 4 MiB in the program and as much again in the X server.
  constexpr int kIconPixels = 128;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream_at_scale(stream, kIconPixels, kIconPixels, TRUE, nullptr, nullptr)) {
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  g_object_unref(stream);
}

// The icon is decoded once the event loop has nothing more urgent: decoding it
// first would hold the window and the web engine's first messages back.
void set_window_icon_when_idle(GtkWindow* window, const PageAssets& assets) {
  struct Icon {
    GtkWindow* window;
    const PageAssets* assets;
  };
  g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer data) -> gboolean {
        auto* icon = static_cast<Icon*>(data);
        set_window_icon(icon->window, *icon->assets);
        return G_SOURCE_REMOVE;
      },
      new Icon{GTK_WINDOW(g_object_ref(window)), &assets},
      +[](gpointer data) {
        auto* icon = static_cast<Icon*>(data);
        g_object_unref(icon->window);
        delete icon;
      });
}

}  // namespace

bool WindowShell::Impl::shows_app_page() const {
  const gchar* uri = target->view != nullptr ? webkit_web_view_get_uri(target->view) : nullptr;
  return uri != nullptr && is_app_address(uri);
}

gboolean WindowShell::Impl::on_page_message(WebKitUserContentManager*, JSCValue* value,
                                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  // The channel exists only in the main frame's shell world; the page's address is
  // checked as well, so nothing but the program's own page can send commands.
  if (!impl->shows_app_page()) {
    page_reply->answer(fail("Requests are accepted only from the application's page"));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    page_reply->answer(fail("Unreadable request: not a text"));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string request(text);
  g_free(text);
  handle_page_request(request, std::move(page_reply), impl->services);
  return TRUE;
}

void WindowShell::Impl::on_theme_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!impl->background || !impl->shows_app_page() || !jsc_value_is_string(value)) return;
  gchar* theme = jsc_value_to_string(value);
  impl->background->note(theme);
  g_free(theme);
}

// Opens the display and starts loading the page in a window that is not shown yet.
// Nothing is answered before the event loop runs, and by then the command handler
// and the page's files are in place.
void WindowShell::Impl::open() {
  opened = true;
  // The program's names are part of its built-in configuration; they are set before
  // the display opens.
  const WindowConfig names;
  g_set_prgname(names.identifier.c_str());
  g_set_application_name(names.title.c_str());
  // Before the toolkit starts its threads: this names a font configuration in the
  // environment, for the web engine's processes.
  std::string cache_dir = data_folder(g_get_user_cache_dir());
  use_quick_font_lookups(cache_dir);
  if (!gtk_init_check(nullptr, nullptr)) {
    const gchar* display = gdk_get_display_arg_name();
    if (display == nullptr) display = g_getenv("DISPLAY");
    display_failure = std::string("cannot open display: ") + (display != nullptr ? display : "");
    return;
  }

  // Local storage and the rest of the page's data persist in the user's data folder.
  std::string data_dir = data_folder(g_get_user_data_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  apply_view_context_settings(context);
  scheme.register_on(context);
  background.emplace(data_dir + "/window-theme");

  content = webkit_user_content_manager_new();
  std::string world(kShellWorldName);
  std::string channel(kShellChannelName);
  add_script(content, page_bindings_script(), nullptr);
  add_script(content, shell_relay_script(), world.c_str());
  std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_page_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), world.c_str());
  add_script(content, theme_watch_script(), world.c_str());
  std::string theme_channel(kThemeChannelName);
  g_signal_connect(content, ("script-message-received::" + theme_channel).c_str(), G_CALLBACK(on_theme_message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, theme_channel.c_str(), world.c_str());

  WebKitSettings* settings = webkit_settings_new();
  apply_view_settings(settings);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  test_hook = TestHook::from_environment();
  if (test_hook) test_hook->install(content, settings, GTK_WINDOW(window), events);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  NavigationObserver observe_navigation;
  if (test_hook) {
    observe_navigation = [hook = test_hook.get()](std::string_view uri, NavigationVerdict verdict) {
      hook->observe_navigation(uri, verdict);
    };
  }
  install_navigation_policy(view, GTK_WINDOW(window), url_opener, std::move(observe_navigation));
  install_context_menu_policy(view);
  if (test_hook) test_hook->watch_view(view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  background->apply(window, view);

  services.window = GTK_WINDOW(window);
  services.folder_dialog = folder_dialog;
  services.url_opener = url_opener;
  services.commands = &commands;
  if (test_hook) {
    services.observe_command = [hook = test_hook.get()](std::string_view name, CommandResponder respond) {
      return hook->observe_command(name, std::move(respond));
    };
  }
  target->view = view;
  g_signal_connect_swapped(view, "destroy", G_CALLBACK(+[](PageTarget* page) { page->view = nullptr; }),
                           target.get());
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(view, std::string(kAppStartAddress).c_str());
}

WindowShell::WindowShell() : impl_(std::make_unique<Impl>()) {}

WindowShell::~WindowShell() {
  if (impl_->content != nullptr) g_object_unref(impl_->content);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
}

void WindowShell::register_folder_dialog() { impl_->folder_dialog = true; }

void WindowShell::register_url_opener() { impl_->url_opener = true; }

void WindowShell::set_command_handler(CommandHandler handler) { impl_->commands = std::move(handler); }

PageEventsHandle WindowShell::page_events() const { return impl_->events; }

void WindowShell::present_on_calls(OwnedFd listening) {
  // Without a display there is no window to show.
  if (impl_->window != nullptr) present_window_on_calls(GTK_WINDOW(impl_->window), std::move(listening));
}

void WindowShell::start_page() {
  if (!impl_->opened) impl_->open();
}

Result<void> WindowShell::run(const WindowConfig& config) {
  start_page();
  if (impl_->display_failure) return fail(*impl_->display_failure);

  GtkWindow* window = GTK_WINDOW(impl_->window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  impl_->scheme.serve_from(config);
  // The configuration, and so its assets, outlive the event loop.
  set_window_icon_when_idle(window, config.assets);

  gtk_widget_show_all(impl_->window);
  gtk_main();

  impl_->services = PageServices{};
  g_object_unref(impl_->content);
  impl_->content = nullptr;
  g_object_unref(impl_->context);
  impl_->context = nullptr;
  return {};
}

}  // namespace tessarune

#include "window/window_shell.h"

#include <string>

#include <webkit2/webkit2.h>

#include "window/app_address.h"
#include "window/navigation_policy.h"
#include "window/page_event_sink.h"
#include "window/page_requests.h"
#include "window/page_scheme.h"
#include "window/page_scripts.h"
#include "window/test_hook.h"

namespace tessarune {

struct WindowShell::Impl {
  bool folder_dialog = false;
  bool url_opener = false;
  CommandHandler commands;
  std::shared_ptr<PageTarget> target = std::make_shared<PageTarget>();
  PageEventsHandle events = std::make_shared<WebViewPageEvents>(target);
  std::unique_ptr<TestHook> test_hook;
  PageServices services;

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
  if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  g_object_unref(stream);
}

}  // namespace

gboolean WindowShell::Impl::on_page_message(WebKitUserContentManager*, JSCValue* value,
                                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  // The channel exists only in the main frame's shell world; the page's address is
  // checked as well, so nothing but the program's own page can send commands.
  WebKitWebView* view = impl->target->view;
  const gchar* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (uri == nullptr || !is_app_address(uri)) {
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

WindowShell::WindowShell() : impl_(std::make_unique<Impl>()) {}

WindowShell::~WindowShell() = default;

void WindowShell::register_folder_dialog() { impl_->folder_dialog = true; }

void WindowShell::register_url_opener() { impl_->url_opener = true; }

void WindowShell::set_command_handler(CommandHandler handler) { impl_->commands = std::move(handler); }

PageEventsHandle WindowShell::page_events() const { return impl_->events; }

Result<void> WindowShell::run(const WindowConfig& config) {
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.title.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const gchar* display = gdk_get_display_arg_name();
    if (display == nullptr) display = g_getenv("DISPLAY");
    return fail(std::string("cannot open display: ") + (display != nullptr ? display : ""));
  }

  // Local storage and the rest of the page's data persist in the user's data folder.
  std::string data_dir = data_folder(g_get_user_data_dir());
  std::string cache_dir = data_folder(g_get_user_cache_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context, config.assets);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string world(kShellWorldName);
  std::string channel(kShellChannelName);
  add_script(content, page_bindings_script(), nullptr);
  add_script(content, shell_relay_script(), world.c_str());
  std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(Impl::on_page_message), impl_.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), world.c_str());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_window_icon(GTK_WINDOW(window), config.assets);

  impl_->test_hook = TestHook::from_environment();
  if (impl_->test_hook) impl_->test_hook->install(content, settings, GTK_WINDOW(window), impl_->events);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  install_navigation_policy(view, GTK_WINDOW(window), impl_->url_opener);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  impl_->services.window = GTK_WINDOW(window);
  impl_->services.folder_dialog = impl_->folder_dialog;
  impl_->services.url_opener = impl_->url_opener;
  impl_->services.commands = &impl_->commands;
  if (impl_->test_hook) {
    impl_->services.observe_command = [hook = impl_->test_hook.get()](std::string_view name, CommandResponder respond) {
      return hook->observe_command(name, std::move(respond));
    };
  }
  impl_->target->view = view;
  g_signal_connect_swapped(view, "destroy", G_CALLBACK(+[](PageTarget* target) { target->view = nullptr; }),
                           impl_->target.get());
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(view, std::string(kAppStartAddress).c_str());
  gtk_widget_show_all(window);
  gtk_main();

  impl_->services = PageServices{};
  g_object_unref(content);
  g_object_unref(context);
  return {};
}

}  // namespace tessarune

// The start-up benchmark's baseline: the same toolkit and web engine settings as the
// application, one 460x720 window, and a tiny page served from a custom scheme.
// Like the window tests' build of the application, it runs the script named by
// TESSARUNE_TEST_SCRIPT in the page and prints its reports ("tessarune-test-report
// {...}") on standard output; a message {"close": true} closes the window.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "window/view_settings.h"

namespace {

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="en">
<head><meta charset="UTF-8"><title>Bare window</title></head>
<body>
<h1>Bare window</h1>
<p>A tiny page from a custom scheme: the floor against which the application's
start-up and memory are measured.</p>
</body>
</html>
)HTML";

void serve(WebKitURISchemeRequest* request, gpointer) {
  // The stream reads kPage in place and gets no function to free it, which works because the page
  // is a constant that lives as long as the program.
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage.data(), static_cast<gssize>(kPage.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(kPage.size()), "text/html");
  // The request holds its own reference to the stream, so the one from its creation is dropped
  // here.
  g_object_unref(stream);
}

// A message from the script: its report goes to standard output; "close" closes.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Messages that are not strings are ignored, so the script has to serialise its objects itself.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  static constexpr std::string_view kReport = "{\"report\":";
  // The prefix must match exactly, without a space after the colon. From {"report":{"ok":1}}, 19
  // characters long, the 10 of the prefix and the last brace are cut, leaving the 8 characters
  // {"ok":1}.
  if (message.starts_with(kReport) && message.ends_with("}")) {
    std::string report = message.substr(kReport.size(), message.size() - kReport.size() - 1);
    std::printf("tessarune-test-report %s\n", report.c_str());
    // Output to a pipe is buffered, so without the flush a waiting reader would see the report
    // late.
    std::fflush(stdout);
  }
  // Tested separately from the report, so one message can both report and close. The quoted word
  // is searched for in the text; the JSON is not parsed.
  if (message.find("\"close\"") != std::string::npos) gtk_window_close(GTK_WINDOW(window));
}

std::string folder(const gchar* base) {
  gchar* path = g_build_filename(base, "bare-window", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Unlike gtk_init, this returns false when no display can be opened, so the program can end with
  // its own message and status 1.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  std::string data_dir = folder(g_get_user_data_dir());
  std::string cache_dir = folder(g_get_user_cache_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  tessarune::apply_view_context_settings(context);
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  // Marks the scheme as secure, so the page is not treated as insecure content the way plain http
  // would be.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 460, 720);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // With the variable unset or empty, neither the script nor the message handler is installed.
  if (const char* path = std::getenv("TESSARUNE_TEST_SCRIPT"); path != nullptr && *path != '\0') {
    gchar* source = nullptr;
    // A file that cannot be read adds no script, but the handler is still registered and the
    // window still opens.
    if (g_file_get_contents(path, &source, nullptr, nullptr)) {
      WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
      g_free(source);
    }
    // Connected before the handler is registered, so no message can arrive without a listener.
    g_signal_connect(content, "script-message-received::tessaruneTest", G_CALLBACK(on_message), window);
    webkit_user_content_manager_register_script_message_handler(content, "tessaruneTest");
  }

  WebKitSettings* settings = webkit_settings_new();
  tessarune::apply_view_settings(settings);
  // The context and the content manager can be set only while the view is being constructed, hence
  // g_object_new with properties.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Closing the window destroys it, which ends gtk_main and lets main release its objects and
  // return.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(view, "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}

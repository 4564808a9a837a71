/*
 * An injected script and standard output form a two-way channel for automated tests: messages from
 * the script can report a value, emit a page event or close the window, and the hook prints
 * reports, navigation verdicts and command names as prefixed lines. from_environment makes a hook
 * only when a script is named and readable. install then sets the window and event handle that
 * on_message uses, so it must come before messages can arrive. The signal holds the hook as a bare
 * pointer, so the hook must outlive that connection.
 */
#include "window/test_hook.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"

namespace tessarune {
namespace {

void print_line(std::string_view prefix, std::string_view text) {
  // The explicit lengths are needed because a string_view need not end in a NUL; the flush lets a
  // reader on a pipe see each line at once.
  std::fprintf(stdout, "%.*s %.*s\n", static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(text.size()),
               text.data());
  std::fflush(stdout);
}

void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  static_cast<TestHook*>(data)->on_message(text);
  g_free(text);
}

}  // namespace

// One message may hold several keys, handled in the order report, emit, close; a malformed emit
// returns before close is looked at.
void TestHook::on_message(const std::string& text) {
  auto message = parse_json_text(text);
  if (!message || !message->is_object()) return print_line("tessarune-test-error", "unreadable test message");
  if (message->contains("report")) print_line("tessarune-test-report", to_json_text((*message)["report"]));
  if (message->contains("emit")) {
    const JsonValue& emit = (*message)["emit"];
    if (!emit.is_object() || !emit.contains("event") || !emit["event"].is_string()) {
      return print_line("tessarune-test-error", "an emit message needs an event name");
    }
    std::string event = emit["event"].get<std::string>();
    std::string payload = to_json_text(emit.contains("payload") ? emit["payload"] : JsonValue(nullptr));
    // The event is emitted from a second thread, as emit allows. The join blocks this thread, so
    // emit must not wait for the main loop; WebViewPageEvents only queues its delivery there.
    std::thread([events = events_, event, payload] { events->emit(event, payload); }).join();
  }
  if (message->contains("close") && window_ != nullptr) gtk_window_close(window_);
}

std::unique_ptr<TestHook> TestHook::from_environment() {
  const char* path = std::getenv("TESSARUNE_TEST_SCRIPT");
  if (path == nullptr || *path == '\0') return nullptr;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &contents, &length, nullptr)) {
    print_line("tessarune-test-error", std::string("cannot read ") + path);
    return nullptr;
  }
  std::unique_ptr<TestHook> hook(new TestHook(std::string(contents, length)));
  g_free(contents);
  return hook;
}

void TestHook::install(WebKitUserContentManager* content, WebKitSettings* settings, GtkWindow* window,
                       PageEventsHandle events) {
  window_ = window;
  events_ = std::move(events);
  // With no world named, the script runs in the page's own world, in all frames, once the document
  // is parsed.
  WebKitUserScript* script =
      webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive unheard.
  g_signal_connect(content, "script-message-received::tessaruneTest", G_CALLBACK(on_test_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "tessaruneTest");
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

void TestHook::watch_view(WebKitWebView* view) {
  // Runs only when no earlier handler has stopped the menu.
  auto report_menu = +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
    JsonValue items = JsonValue::array();
    GEnumClass* actions = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      if (webkit_context_menu_item_is_separator(item)) {
        items.push_back("separator");
        continue;
      }
      GEnumValue* action = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
      items.push_back(action != nullptr ? action->value_nick : "unknown");
    }
    g_type_class_unref(actions);
    JsonValue report = JsonValue::object();
    report["context_menu"] = std::move(items);
    print_line("tessarune-test-report", to_json_text(report));
    // FALSE lets WebKit go on to show the menu, so reporting does not change what the user sees.
    return FALSE;
  };
  g_signal_connect_after(view, "context-menu", G_CALLBACK(report_menu), nullptr);
}

void TestHook::observe_navigation(std::string_view uri, NavigationVerdict verdict) {
  std::string_view name = verdict == NavigationVerdict::load              ? "load"
                          : verdict == NavigationVerdict::open_externally ? "open_externally"
                                                                          : "refuse";
  print_line("tessarune-test-navigation", std::string(name) + " " + std::string(uri));
}

CommandResponder TestHook::observe_command(std::string_view name, CommandResponder respond) {
  print_line("tessarune-test-command", name);
  return [respond = std::move(respond)](Result<JsonText> result) {
    // The answer is given from a second thread, and the join keeps the two captured references
    // valid until it is done. A responder from make_command_responder only queues its work when
    // called off the main loop's thread, so this wait does not depend on the loop running.
    std::thread([&respond, &result] { respond(std::move(result)); }).join();
  };
}

}  // namespace tessarune

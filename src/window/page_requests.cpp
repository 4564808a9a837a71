/*
 * A request text is parsed into one PageRequest and dispatched by its kind; each branch checks the
 * fields and services it needs before it acts, and sends failures through the same reply as
 * results. Commands and the folder chooser hold on to the reply and may answer after
 * handle_page_request has returned, while opening an address and writing the clipboard answer
 * before it returns.
 */
#include "window/page_requests.h"

#include <optional>
#include <string>

#include "records/json/record_reader.h"
#include "window/folder_picker.h"
#include "window/url_opener.h"

namespace tessarune {
namespace {

// Reading requires `kind` only; the other fields stay empty when the request lacks them, and the
// branch for the kind decides what that means.
struct PageRequest {
  std::string kind;
  std::optional<std::string> command;
  std::optional<JsonValue> args;
  std::optional<std::string> url;
  std::optional<std::string> text;
};

Result<void> read_json_field(JsonReader& r, PageRequest& out) {
  return RecordReader("PageRequest")
      .required("kind", out.kind)
      .optional("command", out.command)
      .optional("args", out.args)
      .optional("url", out.url)
      .optional("text", out.text)
      .read(r);
}

void invoke_command(const PageRequest& request, const PageReplyHandle& reply, const PageServices& services) {
  if (!request.command) return reply->answer(fail("The request names no command"));
  const std::string& name = *request.command;
  // Missing args count as an empty object, but args of another type, such as [1], are answered
  // with an error.
  JsonValue args = request.args.value_or(empty_json_object());
  if (!args.is_object()) return reply->answer(fail("invalid args for command " + name + ": expected a JSON object"));
  CommandResponder respond = make_command_responder(reply);
  if (services.observe_command) respond = services.observe_command(name, std::move(respond));
  // A null pointer and an empty handler both count as not knowing the command, so without a
  // handler "save" is answered with "command save not found".
  bool known = services.commands != nullptr && *services.commands && (*services.commands)(name, args, respond);
  // An unknown command is answered here; a handler that answered anyway is ignored.
  if (!known) reply->answer(fail("command " + name + " not found"));
}

void pick_folder_for_page(const PageReplyHandle& reply, const PageServices& services) {
  if (!services.folder_dialog) return reply->answer(fail("The folder dialog is not available"));
  // The callback's copy of the handle keeps the reply alive while the choice is pending; if the
  // last copy is dropped unanswered, PageReply's destructor sends an error.
  pick_folder(services.window, [reply](Result<JsonValue> chosen) {
    reply->answer(chosen ? Result<JsonText>(json_text_of(*chosen)) : Result<JsonText>(fail(chosen.error())));
  });
}

void open_url_for_page(const PageRequest& request, const PageReplyHandle& reply, const PageServices& services) {
  if (!services.url_opener) return reply->answer(fail("Opening addresses is not available"));
  if (!request.url) return reply->answer(fail("The request names no address"));
  auto opened = open_external_link(services.window, *request.url);
  // Success carries JSON null, which the page's openUrl turns into undefined.
  reply->answer(opened ? Result<JsonText>(JsonText{"null"}) : Result<JsonText>(fail(opened.error())));
}

void write_clipboard_for_page(const PageRequest& request, const PageReplyHandle& reply) {
  if (!request.text) return reply->answer(fail("The request holds no text"));
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // GTK copies the text, so the request may be destroyed right after this call.
  gtk_clipboard_set_text(clipboard, request.text->c_str(), static_cast<gint>(request.text->size()));
  reply->answer(JsonText{"null"});
}

}  // namespace

void handle_page_request(std::string_view text, PageReplyHandle reply, const PageServices& services) {
  auto request = read_json_text<PageRequest>(text);
  if (!request) return reply->answer(fail("Unreadable request: " + request.error()));
  if (request->kind == "invoke") return invoke_command(*request, reply, services);
  if (request->kind == "pickFolder") return pick_folder_for_page(reply, services);
  if (request->kind == "openUrl") return open_url_for_page(*request, reply, services);
  if (request->kind == "writeClipboard") return write_clipboard_for_page(*request, reply);
  reply->answer(fail("Unknown request: " + request->kind));
}

}  // namespace tessarune

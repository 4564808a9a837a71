#pragma once
// One request from the page's script bindings: a command, the folder chooser, the
// URL opener or the clipboard.

#include <functional>
#include <string_view>

#include <gtk/gtk.h>

#include "window/command_handler.h"
#include "window/page_reply.h"

namespace tessarune {

struct PageServices {
  GtkWindow* window = nullptr;
  bool folder_dialog = false;
  bool url_opener = false;
  const CommandHandler* commands = nullptr;
  // Lets a test watch the commands; the default passes the responder on unchanged.
  std::function<CommandResponder(std::string_view name, CommandResponder respond)> observe_command;
};

// Reads the request text ({"kind", ...}) and answers it through `reply`, at once or
// later. Main thread only.
void handle_page_request(std::string_view text, PageReplyHandle reply, const PageServices& services);

}  // namespace tessarune

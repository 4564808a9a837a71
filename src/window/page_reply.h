#pragma once
// The answer to one request from the page's script bindings.

#include <memory>
#include <string_view>

#include <webkit2/webkit2.h>

#include "window/command_handler.h"

namespace tessarune {

// Holds the message reply of one request; main thread only. The first answer is
// sent, later ones are ignored; destroyed unanswered, it answers with an error.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void answer(const Result<JsonText>& result);
  bool answered() const { return reply_ == nullptr; }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

using PageReplyHandle = std::shared_ptr<PageReply>;

// The text the bindings read: {"ok":true,"value":...} or {"ok":false,"error":"..."},
// the value being the result's text unchanged.
std::string page_answer_text(const Result<JsonText>& result);

// A responder usable from any thread: the answer, and the release of the reply,
// happen on the main loop.
CommandResponder make_command_responder(PageReplyHandle reply);

}  // namespace tessarune

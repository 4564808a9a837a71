#include "window/page_reply.h"

#include <string>
#include <utility>

#include "records/json/text_writer.h"
#include "records/json/utf8.h"
#include "window/main_loop.h"

namespace tessarune {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() {
  answer(fail("The request ended without an answer"));
  g_object_unref(context_);
}

void PageReply::answer(const Result<JsonText>& result) {
  if (reply_ == nullptr) return;
  std::string text = page_answer_text(result);
  // JSON text never holds a NUL byte, so the C string is the whole answer.
  JSCValue* value = jsc_value_new_string(context_, text.c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

std::string page_answer_text(const Result<JsonText>& result) {
  std::string text = result ? "{\"ok\":true,\"value\":" + result->text + "}"
                            : "{\"ok\":false,\"error\":" + encode_json_string(to_utf8_lossy(result.error())) + "}";
  if (!is_valid_utf8(text)) return page_answer_text(fail("The answer is not valid UTF-8"));
  return text;
}

CommandResponder make_command_responder(PageReplyHandle reply) {
  // The reply is only touched on the main loop, and released there too, whichever
  // thread drops the last copy of the responder.
  std::shared_ptr<PageReplyHandle> carried(new PageReplyHandle(std::move(reply)), [](PageReplyHandle* handle) {
    run_on_main_loop([handle] { delete handle; });
  });
  return [carried](Result<JsonText> result) {
    run_on_main_loop([carried, result = std::move(result)] { (*carried)->answer(result); });
  };
}

}  // namespace tessarune

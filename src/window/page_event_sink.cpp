#include "window/page_event_sink.h"

#include <string>

#include "records/json/text_writer.h"
#include "records/json/utf8.h"
#include "window/main_loop.h"
#include "window/page_scripts.h"

namespace tessarune {

void WebViewPageEvents::emit(std::string_view event, std::string payload_json) {
  if (!is_valid_utf8(event) || !is_valid_utf8(payload_json)) return;
  // Both go in as string literals, so no payload can change what the script does.
  std::string script = event_delivery_script(encode_json_string(event), encode_json_string(payload_json));
  run_on_main_loop([target = target_, script = std::move(script)] {
    if (target->view == nullptr) return;
    webkit_web_view_evaluate_javascript(target->view, script.data(), static_cast<gssize>(script.size()),
                                        std::string(kShellWorldName).c_str(), nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace tessarune

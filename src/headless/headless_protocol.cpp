#include "headless/headless_protocol.h"

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"

namespace tessarune {

Result<HeadlessRequest> parse_headless_request(std::string_view line) {
  JsonValue request = TRY(parse_json_text(line));
  if (!request.is_object()) return fail("a request must be a JSON object");
  auto id = request.find("id");
  if (id == request.end()) return fail("missing field `id`");
  auto command = request.find("command");
  if (command == request.end()) return fail("missing field `command`");
  if (!command->is_string()) return fail("field `command` must be a string");
  HeadlessRequest parsed{*id, command->get<std::string>()};
  if (auto args = request.find("args"); args != request.end()) {
    if (!args->is_object()) return fail("field `args` must be an object");
    parsed.args = *args;
  }
  return parsed;
}

// Each line is an object whose keys come in byte order; the result and the payload
// are the texts the core wrote, carried unchanged.
std::string headless_answer_line(const JsonValue& id, const Result<JsonText>& answer) {
  if (!answer) return "{\"error\":" + encode_json_string(answer.error()) + ",\"id\":" + to_json_text(id) + "}";
  return "{\"id\":" + to_json_text(id) + ",\"ok\":" + answer->text + "}";
}

std::string headless_event_line(std::string_view event, std::string_view payload_json) {
  // Payloads are JSON texts; one that is not would still be shown, as a string.
  const std::string payload =
      parse_json_text(payload_json) ? std::string(payload_json) : encode_json_string(payload_json);
  return "{\"event\":" + encode_json_string(event) + ",\"payload\":" + payload + "}";
}

}  // namespace tessarune

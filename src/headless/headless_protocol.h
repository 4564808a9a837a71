#pragma once
// The headless driver's line protocol. Standard input: one JSON object a line,
// {"id": <any JSON>, "command": "<name>", "args": {...}} ("args" may be left out).
// Standard output: one JSON object a line, the answer {"id": <the same>, "ok":
// <result>} or {"error": "<text>", "id": <the same>}, and each event sent to the page
// as {"event": "<name>", "payload": <payload>}; the result and the payload are the
// core's written texts, unchanged. A line that is no such request is
// answered {"id": null, "error": "<reason>"}.

#include <string>
#include <string_view>

#include "records/json/json_text.h"
#include "records/json/value.h"
#include "records/result.h"

namespace tessarune {

struct HeadlessRequest {
  JsonValue id;
  std::string command;
  JsonValue args = empty_json_object();
};

// Fails with the reason the line is no request.
Result<HeadlessRequest> parse_headless_request(std::string_view line);

std::string headless_answer_line(const JsonValue& id, const Result<JsonText>& answer);
std::string headless_event_line(std::string_view event, std::string_view payload_json);

}  // namespace tessarune

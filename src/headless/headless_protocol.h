#pragma once
// The headless driver's line protocol. Standard input: one JSON object a line,
// {"id": <any JSON>, "command": "<name>", "args": {...}} ("args" may be left out).
// Standard output: one JSON object a line, the answer {"id": <the same>, "ok":
// <result>} or {"id": <the same>, "error": "<text>"}, and each event sent to the page
// as {"event": "<name>", "payload": <payload>}. A line that is no such request is
// answered {"id": null, "error": "<reason>"}.

#include <string>
#include <string_view>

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

std::string headless_answer_line(const JsonValue& id, const Result<JsonValue>& answer);
std::string headless_event_line(std::string_view event, std::string_view payload_json);

}  // namespace tessarune

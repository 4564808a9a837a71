#pragma once
// The result envelope that every call of the executor returns: "type" "result", the
// request's id, "ok", then "result" or "error", with "journal_warning" when the call's
// journal event could not be written and "error_details" where a failure carries
// them. A generic JSON object, so its members are written in ascending key order.

#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace tessarune {

// `journal_warning` is the bare code of a journal failure ("JOURNAL_WRITE_FAILED",
// "JOURNAL_STORAGE_UNAVAILABLE"); the caller passes one only on the paths that
// report it.
JsonValue success_envelope(std::string_view request_id, JsonValue result,
                           std::optional<std::string> journal_warning = std::nullopt);
JsonValue error_envelope(std::string_view request_id, std::string_view error,
                         std::optional<std::string> journal_warning = std::nullopt,
                         std::optional<JsonValue> error_details = std::nullopt);

}  // namespace tessarune

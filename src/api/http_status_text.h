#pragma once
// HTTP status codes as the sign-in errors write them.

#include <string>
#include <string_view>

namespace tessarune {

// The standard reason phrase of the code ("Not Found" for 404); none for a code
// that has none.
std::string_view http_reason_phrase(unsigned status);

// The three-digit code, a blank and its reason phrase ("404 Not Found"), or
// "<unknown status code>" in place of the phrase ("599 <unknown status code>").
std::string http_status_text(unsigned status);

}  // namespace tessarune

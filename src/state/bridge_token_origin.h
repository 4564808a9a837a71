#pragma once
// Which Worker issued the bridge token: its origin (WorkerUrl::origin), recorded at
// sign-in in "token_origin.json" in the product folder beside the settings, with the
// account (device id) whose token it describes. The token itself stays only in the
// credential store. A token stored before its Worker was recorded is bound to the
// first Worker that a connection dials with it.

#include <optional>
#include <string>
#include <string_view>

#include "records/result.h"

namespace tessarune {

// No real record comes near this size; a larger file counts as no record.
inline constexpr std::size_t kTokenOriginFileLimit = 4096;

// The recorded origin of `account`'s token; none when there is no record, when it is
// about another account, or when the file cannot be used (a link, not ours, too
// large, not such a record).
std::optional<std::string> read_token_origin(std::string_view account);

// Records `origin` for `account`'s token, replacing an earlier record (the file is
// replaced whole, 0600). Fails with "No config directory" or the system's description.
Result<void> record_token_origin(std::string_view account, std::string_view origin);

// The same, unless a record is already there: a Worker recorded by a sign-in is never
// replaced by the binding of an older token. Answers whether it was recorded.
Result<bool> record_token_origin_if_absent(std::string_view account, std::string_view origin);

// Removes the record; nothing there is no failure.
void delete_token_origin();

}  // namespace tessarune

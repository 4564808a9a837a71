#pragma once
// Device sign-in: the OAuth device-code flow that the Worker brokers. The start asks
// for a device code; each poll asks whether the user has confirmed it and, once
// authorized, stores the bridge token and the GitHub login. Each call makes one HTTP
// request with a fresh client and blocks until it is done (or has timed out).

#include <string_view>

#include "api/http_post.h"
#include "records/result.h"
#include "records/sign_in_records.h"
#include "state/app_state.h"

namespace tessarune {

inline constexpr std::string_view kSignInStartPath = "/api/device/oauth/start";
inline constexpr std::string_view kSignInPollPath = "/api/device/oauth/poll";
// No real sign-in answer comes near this size; a longer one is refused unread.
inline constexpr std::size_t kSignInAnswerLimit = 16 * 1024;

// POSTs an empty body to the start address; answers the Worker's DeviceFlow. Failures:
// the Worker URL's texts, "Could not reach Worker: <description>", "Worker rejected
// sign-in start (<status>)" and "Invalid sign-in response: <description>".
Result<DeviceFlow> start_sign_in(const AppState& state, const HttpTimeouts& timeouts = {});

// POSTs {"device_code", "device_id"} to the poll address. A status other than
// "authorized" is answered as received; "authorized" stores the token under the
// device id and sets the login. The answer never carries the bridge token, whatever
// its status: the token must not reach the page.
Result<PollResult> poll_sign_in(const AppState& state, std::string_view device_code,
                                const HttpTimeouts& timeouts = {});

}  // namespace tessarune

#include "api/sign_in.h"

#include "api/http_status_text.h"
#include "api/worker_api_url.h"
#include "records/json/field_writers.h"
#include "state/bridge_token.h"
#include "state/bridge_token_origin.h"

#include <utility>

namespace tessarune {
namespace {

constexpr std::string_view kUnreachable = "Could not reach Worker: ";

std::string poll_request_body(std::string_view device_code, std::string_view device_id) {
  JsonTextWriter w;
  w.begin_object();
  write_string_json_field(w, "device_code", device_code);
  write_string_json_field(w, "device_id", device_id);
  w.end_object();
  return w.take();
}

Failure unreachable(const HttpFailure& failure) { return fail(std::string(kUnreachable) + failure.description); }

// The error a poll answered with status 400 or 5xx stands for.
std::string poll_rejection_text(const PollResult& result, unsigned status) {
  if (result.description) return *result.description;
  if (result.error) return *result.error;
  return "Worker returned " + http_status_text(status);
}

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// The request goes to the host and port that the Worker URL was checked for, and to
// a loopback Worker without any proxy.
HttpTarget sign_in_target(WorkerApiAddress address) {
  HttpTarget target;
  target.url = std::move(address.url);
  target.connect_host = std::move(address.host);
  target.connect_port = std::move(address.port);
  target.direct = address.loopback;
  target.max_body_bytes = kSignInAnswerLimit;
  return target;
}

}  // namespace

Result<DeviceFlow> start_sign_in(const AppState& state, const HttpTimeouts& timeouts) {
  AppConfig config = current_config(state);
  HttpTarget target = sign_in_target(TRY(worker_api_address(config.worker_url, kSignInStartPath)));
  // The start carries no body, so no content type either.
  auto response = http_post(target, "", {"Content-Type:"}, timeouts);
  if (!response) {
    const HttpFailure& failure = response.error();
    if (!failure.status) return unreachable(failure);
    if (!is_success(*failure.status))
      return fail("Worker rejected sign-in start (" + http_status_text(*failure.status) + ")");
    return fail("Invalid sign-in response: " + failure.description);
  }
  if (!is_success(response->status))
    return fail("Worker rejected sign-in start (" + http_status_text(response->status) + ")");
  Result<DeviceFlow> flow = deserialize_device_flow(response->body);
  if (!flow) return fail("Invalid sign-in response: " + flow.error());
  return flow;
}

Result<PollResult> poll_sign_in(const AppState& state, std::string_view device_code, const HttpTimeouts& timeouts) {
  AppConfig config = current_config(state);
  WorkerApiAddress address = TRY(worker_api_address(config.worker_url, kSignInPollPath));
  const std::string worker_origin = address.origin;
  HttpTarget target = sign_in_target(std::move(address));
  auto response = http_post(target, poll_request_body(device_code, config.device_id),
                            {"Content-Type: application/json"}, timeouts);
  if (!response) {
    const HttpFailure& failure = response.error();
    if (!failure.status) return unreachable(failure);
    return fail("Invalid polling response: " + failure.description);
  }
  Result<PollResult> read = deserialize_poll_result(response->body);
  if (!read) return fail("Invalid polling response: " + read.error());
  PollResult result = std::move(*read);
  const unsigned status = response->status;
  if (status == 400 || (status >= 500 && status <= 599)) return fail(poll_rejection_text(result, status));

  std::optional<std::string> token = std::exchange(result.bridge_token, std::nullopt);
  if (result.status != "authorized") return result;
  if (!token) return fail("Worker authorized without a bridge token");
  TRY_STATUS(store_bridge_token(*state.credentials, config.device_id, *token));
  // The token is for this Worker only. Recorded after the token: had the token not
  // been stored, the record would still name the Worker of the token that is there.
  TRY_STATUS(record_token_origin(config.device_id, worker_origin));
  if (!result.login) return fail("Worker authorized without GitHub login");
  TRY_STATUS(update_github_login(state, *result.login));
  return result;
}

}  // namespace tessarune

/*
 * Turns the two sign-in answers into records and back into compact JSON text. Reading starts at a
 * deserialize function, whose type argument leads to the matching read_json_field, where a
 * RecordReader ties each key to a field. Writing runs from a serialize function through
 * write_record_text to a hand-written list of keys. The two lists are separate, so a renamed key
 * must change in both or a written text no longer reads back.
 */
#include "records/sign_in_records.h"

#include "records/json/field_writers.h"
#include "records/record_text.h"

namespace tessarune {

Result<void> read_json_field(JsonReader& r, DeviceFlow& out) {
  return RecordReader("DeviceFlow")
      .required("device_code", out.device_code)
      .required("user_code", out.user_code)
      .required("verification_uri", out.verification_uri)
      .required("expires_in", out.expires_in)
      .required("interval", out.interval)
      .read(r);
}

Result<void> read_json_field(JsonReader& r, PollResult& out) {
  // Only the status is required: {"status":"slow_down","interval":10} is enough, and leaves the
  // login, the error and the token absent.
  return RecordReader("PollResult")
      .required("status", out.status)
      .optional("login", out.login)
      .optional("name", out.name)
      .optional("interval", out.interval)
      .optional("error", out.error)
      .optional("description", out.description)
      .optional("bridge_token", out.bridge_token)
      .read(r);
}

Result<DeviceFlow> deserialize_device_flow(std::string_view text) { return read_json_text<DeviceFlow>(text); }
Result<PollResult> deserialize_poll_result(std::string_view text) { return read_json_text<PollResult>(text); }

// The reader requires each of these five keys, so leaving one out here would make the text
// unreadable to deserialize_device_flow.
void write_device_flow(JsonTextWriter& w, const DeviceFlow& flow) {
  w.begin_object();
  write_string_json_field(w, "device_code", flow.device_code);
  write_string_json_field(w, "user_code", flow.user_code);
  write_string_json_field(w, "verification_uri", flow.verification_uri);
  write_u64_json_field(w, "expires_in", flow.expires_in);
  write_u64_json_field(w, "interval", flow.interval);
  w.end_object();
}

std::string serialize_device_flow(const DeviceFlow& flow) {
  return write_record_text(JsonLayout::compact, flow, write_device_flow);
}

void write_poll_result(JsonTextWriter& w, const PollResult& poll) {
  w.begin_object();
  write_string_json_field(w, "status", poll.status);
  write_optional_string_json_field(w, "login", poll.login);
  write_optional_string_json_field(w, "name", poll.name);
  write_optional_u64_json_field(w, "interval", poll.interval);
  write_optional_string_json_field(w, "error", poll.error);
  write_optional_string_json_field(w, "description", poll.description);
  // The test must come before the dereference, which is undefined on an absent optional. A token
  // that is present but empty is still written.
  if (poll.bridge_token) write_string_json_field(w, "bridge_token", *poll.bridge_token);
  w.end_object();
}

std::string serialize_poll_result(const PollResult& poll) {
  return write_record_text(JsonLayout::compact, poll, write_poll_result);
}

}  // namespace tessarune

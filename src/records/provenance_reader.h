#pragma once
// Who started a task and who proposed a memory are recorded alike: an optional
// account and an optional client label (their written forms differ: null versus
// left out). Both are read by one rule: each member may be a string, null or missing.

#include <string_view>

#include "records/json/record_reader.h"

namespace tessarune {

template <class Provenance>
Result<void> read_provenance_fields(JsonReader& r, std::string_view record_name, Provenance& out) {
  return RecordReader(record_name)
      .optional("authenticated_account", out.authenticated_account)
      .optional("client_label", out.client_label)
      .read(r);
}

}  // namespace tessarune

#pragma once
// A JSON value in its written form: the exact text a record's writer made, handed
// on without being parsed and written again (which would put its keys in byte
// order instead of the record's declared order).

#include <string>
#include <utility>

#include "records/json/value.h"

namespace tessarune {

struct JsonText {
  std::string text;

  bool operator==(const JsonText&) const = default;
};

// A generic value written out compactly, its keys in byte order.
JsonText json_text_of(const JsonValue& value);

}  // namespace tessarune

/*
 * Hands on the output of to_json_text unchanged, wrapped as a JsonText.
 */
#include "records/json/json_text.h"

#include "records/json/text_writer.h"

namespace tessarune {

JsonText json_text_of(const JsonValue& value) { return JsonText{to_json_text(value)}; }

}  // namespace tessarune

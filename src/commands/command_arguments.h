#pragma once
// Reading a page command's arguments from its JSON arguments object, and the
// shell's own errors for calls that never reach a command's body.

#include <string>
#include <string_view>

#include "records/json/record_reader.h"
#include "records/json/value.h"
#include "records/result.h"

namespace tessarune {

// "Unknown command '<command>'".
std::string unknown_command_error(std::string_view command);
// "Missing argument '<key>' of command '<command>'".
std::string missing_argument_error(std::string_view command, std::string_view key);
// "Invalid argument '<key>' of command '<command>': <reason>".
std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view reason);

// The member `key` (looked up exactly as written) read as a T with the JSON reader:
// a text must be a JSON string (any string), an enum a string naming a variant
// exactly. Other members are ignored; arguments that are no object have no members.
template <class T>
Result<T> read_command_argument(const JsonValue& args, std::string_view command, std::string_view key) {
  if (!args.is_object()) return fail(missing_argument_error(command, key));
  auto found = args.find(std::string(key));
  if (found == args.end()) return fail(missing_argument_error(command, key));
  Result<T> value = read_json_value<T>(*found);
  if (!value) return fail(invalid_argument_error(command, key, value.error()));
  return value;
}

}  // namespace tessarune

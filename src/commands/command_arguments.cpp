/*
 * Builds the error texts for calls refused before their command does its work. Names and reasons
 * are inserted as given, without escaping, so a quote inside one appears unchanged in the message.
 */
#include "commands/command_arguments.h"

namespace tessarune {

std::string unknown_command_error(std::string_view command) {
  return "Unknown command '" + std::string(command) + "'";
}

std::string missing_argument_error(std::string_view command, std::string_view key) {
  return "Missing argument '" + std::string(key) + "' of command '" + std::string(command) + "'";
}

std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "Invalid argument '" + std::string(key) + "' of command '" + std::string(command) + "': " +
         std::string(reason);
}

}  // namespace tessarune

/*
 * Keeps a small JSON record that ties an account to the origin its token belongs to. Both ways of
 * recording share write_record, which writes a temporary file and moves it into place, and differ
 * only in whether an existing file may be replaced. Reading treats each failed check as no record,
 * so callers cannot tell a missing file from an unusable one.
 */
#include "state/bridge_token_origin.h"

#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/private_files.h"
#include "platform/regular_file.h"
#include "platform/uuid.h"
#include "records/json/record_reader.h"
#include "records/json/text_writer.h"
#include "state/data_paths.h"

namespace tessarune {
namespace {

constexpr std::string_view kAccountKey = "account";
constexpr std::string_view kOriginKey = "origin";

std::optional<std::string> text_member(const JsonValue& record, std::string_view key) {
  auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Answers true when the record was written and false only when `no_replace` met an existing file;
// other failures come back as errors.
Result<bool> write_record(std::string_view account, std::string_view origin, bool no_replace) {
  std::filesystem::path path = TRY(token_origin_path());
  if (std::error_code error = create_private_directories(path.parent_path())) return fail(error.message());
  JsonValue record = JsonValue::object();
  record[std::string(kAccountKey)] = std::string(account);
  record[std::string(kOriginKey)] = std::string(origin);
  // For "token_origin.json" this gives ".token_origin.<hex>.tmp". It lies in the target's own
  // folder, since a rename cannot cross file systems, and the random part keeps two writers apart.
  std::string temp_name = "." + path.stem().string() + "." + TRY(random_uuid_v4_hex()) + ".tmp";
  AtomicWriteOptions options;
  options.mode = kPrivateFileMode;
  options.no_replace = no_replace;
  auto written = write_file_atomically(path, path.parent_path() / temp_name, to_json_text(record), options);
  if (written) return true;
  // EEXIST means an existing record only at the rename step; from an earlier step it is reported
  // as an error.
  if (no_replace && written.error().step == AtomicWriteStep::rename && written.error().error_number == EEXIST)
    return false;
  return fail(std::move(written.error().reason));
}

}  // namespace

std::optional<std::string> read_token_origin(std::string_view account) {
  Result<std::filesystem::path> path = token_origin_path();
  if (!path) return std::nullopt;
  Result<RegularFile> file = open_regular_file(*path, LinkPolicy::refuse);
  if (!file || file->status().st_uid != ::geteuid()) return std::nullopt;
  // The extra byte tells a full file from an oversized one: 4096 bytes pass, while a longer file
  // yields 4097 and is refused.
  Result<std::string> text = file->read_at_most(kTokenOriginFileLimit + 1);
  if (!text || text->size() > kTokenOriginFileLimit) return std::nullopt;
  Result<JsonValue> record = parse_json_text(*text);
  if (!record || !record->is_object()) return std::nullopt;
  // A missing or non-text account gives an empty optional, which differs from any account, even an
  // empty one.
  if (text_member(*record, kAccountKey) != account) return std::nullopt;
  return text_member(*record, kOriginKey);
}

Result<void> record_token_origin(std::string_view account, std::string_view origin) {
  // The answer can be dropped: without `no_replace`, write_record never gives false.
  TRY_STATUS(write_record(account, origin, false));
  return {};
}

Result<bool> record_token_origin_if_absent(std::string_view account, std::string_view origin) {
  return write_record(account, origin, true);
}

void delete_token_origin() {
  if (Result<std::filesystem::path> path = token_origin_path()) ::unlink(path->c_str());
}

}  // namespace tessarune

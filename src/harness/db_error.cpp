/*
 * Builds the failures of database calls and turns them into text. Each factory sets the kind and
 * the fields that kind uses, leaving the others at their defaults, so the kind tells which fields
 * mean something. display() and is_busy_or_locked() both look at it first. SQLite's own failures,
 * including those with an SQL offset, go through sqlite_failure, which derives the primary code
 * from the extended one.
 */
#include "harness/db_error.h"

#include <sqlite3.h>

#include <string>

namespace tessarune {

std::string_view storage_class_name(StorageClass storage_class) {
  switch (storage_class) {
    case StorageClass::null: return "Null";
    case StorageClass::integer: return "Integer";
    case StorageClass::real: return "Real";
    case StorageClass::text: return "Text";
    case StorageClass::blob: return "Blob";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return "Null";
}

DbError DbError::sqlite_failure(int extended_code, std::string message) {
  DbError e;
  e.kind = DbErrorKind::sqlite;
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, is 2 * 256 +
  // 5, which gives 5, SQLITE_BUSY.
  e.primary_code = extended_code & 0xff;
  e.extended_code = extended_code;
  e.message = std::move(message);
  return e;
}

DbError DbError::from_connection(sqlite3* db, int result_code) {
  // There is no connection to ask, so the message stays empty and display() falls back on SQLite's
  // description of the code.
  if (db == nullptr) return sqlite_failure(result_code, "");
  int extended = sqlite3_extended_errcode(db);
  // The connection's code describes the most recent failure; a caller's code that
  // disagrees with it (a misuse reported without touching the connection) wins.
  if ((extended & 0xff) != (result_code & 0xff)) extended = result_code;
  // SQLite owns this text and a later call on the connection may overwrite it, so it is copied
  // into the DbError at once.
  const char* message = sqlite3_errmsg(db);
  return sqlite_failure(extended, message != nullptr ? message : "");
}

DbError DbError::sql_input_failure(int extended_code, std::string message, std::string sql, int offset) {
  // Starting from a plain SQLite failure fills both codes, which lets is_busy_or_locked() judge
  // this kind as well; only the kind then changes.
  DbError e = sqlite_failure(extended_code, std::move(message));
  e.kind = DbErrorKind::sql_input;
  e.sql = std::move(sql);
  e.offset = offset;
  return e;
}

DbError DbError::no_rows() {
  DbError e;
  e.kind = DbErrorKind::no_rows;
  return e;
}

DbError DbError::parameter_count_failure(std::int64_t got, std::int64_t needed) {
  DbError e;
  e.kind = DbErrorKind::parameter_count;
  e.got = got;
  e.needed = needed;
  return e;
}

DbError DbError::column_type_failure(StorageClass storage_class, int index, std::string name) {
  DbError e;
  e.kind = DbErrorKind::column_type;
  e.storage_class = storage_class;
  e.column_index = index;
  e.column_name = std::move(name);
  return e;
}

DbError DbError::integer_range_failure(std::int64_t value, int index) {
  DbError e;
  e.kind = DbErrorKind::integer_range;
  e.value = value;
  e.column_index = index;
  return e;
}

DbError DbError::text_conversion_failure(int index, std::string description) {
  DbError e;
  e.kind = DbErrorKind::text_conversion;
  e.column_index = index;
  // The description shares the message field with SQLite failures; display() puts it after the
  // column index.
  e.message = std::move(description);
  return e;
}

DbError DbError::column_index_failure(int index) {
  DbError e;
  e.kind = DbErrorKind::column_index;
  e.column_index = index;
  return e;
}

std::string DbError::display() const {
  using std::to_string;
  switch (kind) {
    case DbErrorKind::sqlite:
      if (!message.empty()) return message;
      // Code 5 without a message reads "Error code 5: database is locked".
      return "Error code " + to_string(extended_code) + ": " + sqlite3_errstr(extended_code);
    case DbErrorKind::sql_input:
      return message + " in " + sql + " at offset " + to_string(offset);
    case DbErrorKind::no_rows:
      return "Query returned no rows";
    case DbErrorKind::parameter_count:
      return "Wrong number of parameters passed to query. Got " + to_string(got) + ", needed " + to_string(needed);
    case DbErrorKind::column_type:
      return "Invalid column type " + std::string(storage_class_name(storage_class)) + " at index: " +
             to_string(column_index) + ", name: " + column_name;
    case DbErrorKind::integer_range:
      return "Integer " + to_string(value) + " out of range at index " + to_string(column_index);
    case DbErrorKind::text_conversion:
      return "Conversion error from type Text at index: " + to_string(column_index) + ", " + message;
    case DbErrorKind::column_index:
      return "Invalid column index: " + to_string(column_index);
  }
  return message;
}

bool DbError::is_busy_or_locked() const {
  // The other kinds carry no SQLite code; their primary_code is just the default 0.
  if (kind != DbErrorKind::sqlite && kind != DbErrorKind::sql_input) return false;
  return primary_code == SQLITE_BUSY || primary_code == SQLITE_LOCKED;
}

}  // namespace tessarune

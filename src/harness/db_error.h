#pragma once
// The failure of a database call: what went wrong, with the text it displays.
// Callers that report a failure put display() after a prefix of their own
// ("DB_ERROR: Failed to count checkpoints: {}").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "records/result.h"

struct sqlite3;

namespace tessarune {

enum class DbErrorKind {
  sqlite,           // SQLite returned an error code while compiling, binding or stepping
  sql_input,        // compiling failed and SQLite named the offset of the token at fault
  no_rows,          // a one-row query found no row
  parameter_count,  // the parameter list does not fit the statement
  column_type,      // a column holds a storage class the read does not accept
  integer_range,    // an INTEGER lies outside the read's range
  text_conversion,  // a TEXT value is not valid UTF-8
  column_index,     // a read names a column beyond the row
};

// SQLite's storage classes, as column-type failures name them.
enum class StorageClass { null, integer, real, text, blob };

std::string_view storage_class_name(StorageClass storage_class);

struct DbError {
  DbErrorKind kind = DbErrorKind::sqlite;
  // SQLite failures (and SQL input failures): the result codes and SQLite's message.
  int primary_code = 0;
  int extended_code = 0;
  std::string message;
  // SQL input failures: the SQL text and the byte offset of the token at fault.
  std::string sql;
  int offset = -1;
  // Parameter-count failures.
  std::int64_t got = 0;
  std::int64_t needed = 0;
  // Column failures.
  int column_index = 0;
  std::string column_name;
  StorageClass storage_class = StorageClass::null;
  std::int64_t value = 0;

  // A SQLite failure carrying `message`; an empty message displays as
  // "Error code {extended}: {SQLite's description of the code}".
  static DbError sqlite_failure(int extended_code, std::string message);
  // A SQLite failure read from the connection's current error state.
  static DbError from_connection(sqlite3* db, int result_code);
  static DbError sql_input_failure(int extended_code, std::string message, std::string sql, int offset);
  static DbError no_rows();
  static DbError parameter_count_failure(std::int64_t got, std::int64_t needed);
  static DbError column_type_failure(StorageClass storage_class, int index, std::string name);
  static DbError integer_range_failure(std::int64_t value, int index);
  static DbError text_conversion_failure(int index, std::string description);
  static DbError column_index_failure(int index);

  std::string display() const;

  // True for SQLITE_BUSY and SQLITE_LOCKED, extended codes included.
  bool is_busy_or_locked() const;
};

template <class T = void>
using DbResult = std::expected<T, DbError>;

using DbFailure = std::unexpected<DbError>;

// The failure text "{prefix}{display text}", e.g. db_failure("DB_ERROR: Failed to count memories: ", e).
inline Failure db_failure(std::string_view prefix, const DbError& error) {
  std::string text(prefix);
  text += error.display();
  return fail(std::move(text));
}

}  // namespace tessarune

// TRY for DbResult: yields the value or returns the DbError from the calling function
// (whose result type must accept a DbFailure).
#define TRY_DB(expr)                                                          \
  ({                                                                          \
    auto try_db_result_ = (expr);                                             \
    if (!try_db_result_) return ::tessarune::DbFailure(std::move(try_db_result_).error()); \
    std::move(try_db_result_).value();                                        \
  })

#define TRY_DB_STATUS(expr)                                                   \
  do {                                                                        \
    auto try_db_status_ = (expr);                                             \
    if (!try_db_status_) return ::tessarune::DbFailure(std::move(try_db_status_).error()); \
  } while (0)

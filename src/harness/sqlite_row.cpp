/*
 * Turns one column of a statement's current result row into a typed value or a DbError. A typed
 * read checks the index, then compares SQLite's storage class, and fetches the value last. The
 * optional reads answer NULL before handing over to the plain read, while boolean, count and
 * uint32 build on int64 and inherit its checks. The row holds just the statement pointer, so
 * stepping the statement changes what it reads.
 */
#include "harness/sqlite_row.h"

#include <sqlite3.h>

#include <limits>
#include <string_view>

#include "records/json/utf8.h"

namespace tessarune {

int SqliteRow::column_count() const { return sqlite3_column_count(statement_); }

// Does no index check: SQLite leaves the result undefined for a column out of range, so the typed
// reads call check_index first.
StorageClass SqliteRow::storage_class(int index) const {
  switch (sqlite3_column_type(statement_, index)) {
    case SQLITE_INTEGER: return StorageClass::integer;
    case SQLITE_FLOAT: return StorageClass::real;
    case SQLITE_TEXT: return StorageClass::text;
    case SQLITE_BLOB: return StorageClass::blob;
    default: return StorageClass::null;
  }
}

DbResult<void> SqliteRow::check_index(int index) const {
  if (index < 0 || index >= column_count()) return DbFailure(DbError::column_index_failure(index));
  return {};
}

DbError SqliteRow::type_failure(int index) const {
  // SQLite can answer a null name when memory runs out; the failure then carries an empty name.
  const char* name = sqlite3_column_name(statement_, index);
  return DbError::column_type_failure(storage_class(index), index, name != nullptr ? name : "");
}

DbResult<std::string> SqliteRow::text(int index) const {
  TRY_DB_STATUS(check_index(index));
  if (storage_class(index) != StorageClass::text) return DbFailure(type_failure(index));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  // The length is asked for after the text, because fetching the text may convert its encoding and
  // change the byte count. Taking the length from SQLite also keeps embedded NUL bytes.
  std::string_view value(bytes != nullptr ? bytes : "",
                         static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
  if (!is_valid_utf8(value)) {
    return DbFailure(DbError::text_conversion_failure(index, "invalid UTF-8 byte sequence"));
  }
  return std::string(value);
}

DbResult<std::optional<std::string>> SqliteRow::optional_text(int index) const {
  TRY_DB_STATUS(check_index(index));
  // Follows the index check, so that a wrong index is reported as a failure and cannot pass for an
  // absent value.
  if (storage_class(index) == StorageClass::null) return std::optional<std::string>();
  return std::optional<std::string>(TRY_DB(text(index)));
}

DbResult<std::int64_t> SqliteRow::int64(int index) const {
  TRY_DB_STATUS(check_index(index));
  if (storage_class(index) != StorageClass::integer) return DbFailure(type_failure(index));
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, index));
}

DbResult<bool> SqliteRow::boolean(int index) const { return TRY_DB(int64(index)) != 0; }

DbResult<std::optional<std::int64_t>> SqliteRow::optional_int64(int index) const {
  TRY_DB_STATUS(check_index(index));
  if (storage_class(index) == StorageClass::null) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY_DB(int64(index)));
}

DbResult<std::uint64_t> SqliteRow::count(int index) const {
  std::int64_t value = TRY_DB(int64(index));
  // Without this test the cast would turn -1 into 18446744073709551615.
  if (value < 0) return DbFailure(DbError::integer_range_failure(value, index));
  return static_cast<std::uint64_t>(value);
}

DbResult<std::uint32_t> SqliteRow::uint32(int index) const {
  std::int64_t value = TRY_DB(int64(index));
  // Compared as 64-bit values before narrowing: 4294967295 passes, while 4294967296 fails instead
  // of wrapping to 0.
  if (value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return DbFailure(DbError::integer_range_failure(value, index));
  }
  return static_cast<std::uint32_t>(value);
}

DbResult<double> SqliteRow::real(int index) const {
  TRY_DB_STATUS(check_index(index));
  if (storage_class(index) != StorageClass::real) return DbFailure(type_failure(index));
  return sqlite3_column_double(statement_, index);
}

DbResult<std::optional<double>> SqliteRow::optional_real(int index) const {
  TRY_DB_STATUS(check_index(index));
  if (storage_class(index) == StorageClass::null) return std::optional<double>();
  return std::optional<double>(TRY_DB(real(index)));
}

}  // namespace tessarune

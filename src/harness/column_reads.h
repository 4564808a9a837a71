#pragma once
// The row readers' failure for a column that does not read as the expected type
// (NULL where a value is required, another storage class, an integer out of range):
// "DB_ERROR: Failed to read <column>: <the database's message>".

#include <string>
#include <string_view>
#include <utility>

#include "harness/db_error.h"
#include "records/result.h"

namespace tessarune {

inline Failure column_read_failure(std::string_view column, const DbError& error) {
  std::string prefix = "DB_ERROR: Failed to read ";
  prefix.append(column).append(": ");
  return db_failure(prefix, error);
}

// The column's value, or the failure naming `column`.
template <class T>
Result<T> read_column(DbResult<T> value, std::string_view column) {
  if (!value) return column_read_failure(column, value.error());
  return std::move(*value);
}

// The row readers' failure for a stored value that reads but is not valid:
// "<code>: <what> in <record> '<id>'", then ": <detail>" when there is one.
inline Failure corrupt_row_failure(std::string_view code, std::string_view what, std::string_view record,
                                   std::string_view id, std::string_view detail = {}) {
  std::string text(code);
  text.append(": ").append(what).append(" in ").append(record).append(" '").append(id).append("'");
  if (!detail.empty()) text.append(": ").append(detail);
  return fail(std::move(text));
}

}  // namespace tessarune

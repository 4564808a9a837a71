#pragma once
// Typed reads of the current result row, by 0-based column index. No read converts
// between storage classes: a REAL never becomes an integer, an INTEGER never text.

#include <cstdint>
#include <optional>
#include <string>

#include "harness/db_error.h"

struct sqlite3_stmt;

namespace tessarune {

class SqliteRow {
 public:
  explicit SqliteRow(sqlite3_stmt* statement) : statement_(statement) {}

  int column_count() const;

  // TEXT only; invalid UTF-8 is a text-conversion failure.
  DbResult<std::string> text(int index) const;
  // NULL (absent) or TEXT.
  DbResult<std::optional<std::string>> optional_text(int index) const;
  // INTEGER only: true unless 0.
  DbResult<bool> boolean(int index) const;
  // INTEGER only.
  DbResult<std::int64_t> int64(int index) const;
  // NULL (absent) or INTEGER.
  DbResult<std::optional<std::int64_t>> optional_int64(int index) const;
  // INTEGER of 0 or more.
  DbResult<std::uint64_t> count(int index) const;
  // INTEGER from 0 to 4294967295.
  DbResult<std::uint32_t> uint32(int index) const;
  // REAL only.
  DbResult<double> real(int index) const;
  // NULL (absent) or REAL.
  DbResult<std::optional<double>> optional_real(int index) const;

  StorageClass storage_class(int index) const;

 private:
  DbResult<void> check_index(int index) const;
  DbError type_failure(int index) const;

  sqlite3_stmt* statement_;
};

}  // namespace tessarune

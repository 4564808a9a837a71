#pragma once
// Helpers around record writers (functions that write one record at the writer's
// place): the record's whole text in a layout, and arrays of records. A writer
// that can fail (a path that is no valid UTF-8) returns Result<void>; the others
// return nothing.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/json/text_writer.h"
#include "records/result.h"

namespace tessarune {

template <class Write, class T>
inline constexpr bool kRecordWriterCanFail =
    !std::is_void_v<std::invoke_result_t<Write&, JsonTextWriter&, const T&>>;

// Calls a record writer of either kind.
template <class T, class Write>
Result<void> call_record_writer(Write& write, JsonTextWriter& w, const T& record) {
  if constexpr (kRecordWriterCanFail<Write, T>) {
    return write(w, record);
  } else {
    write(w, record);
    return {};
  }
}

// The record's text: a std::string, or a Result<std::string> for a writer that can fail.
template <class T, class Write>
auto write_record_text(JsonLayout layout, const T& record, Write&& write) {
  JsonTextWriter w(layout);
  if constexpr (kRecordWriterCanFail<Write, T>) {
    Result<void> status = write(w, record);
    if (!status) return Result<std::string>(Failure(std::move(status).error()));
    return Result<std::string>(w.take());
  } else {
    write(w, record);
    return w.take();
  }
}

// An array of records at the writer's place, in list order; the first failing
// record ends the writing with its error.
template <class T, class Write>
Result<void> write_record_list(JsonTextWriter& w, const std::vector<T>& records, Write&& write) {
  w.begin_array();
  for (const T& record : records) {
    w.element();
    TRY_STATUS(call_record_writer(write, w, record));
  }
  w.end_array();
  return {};
}

template <class T, class Write>
Result<void> write_record_list_json_field(JsonTextWriter& w, std::string_view key, const std::vector<T>& records,
                                          Write&& write) {
  w.key(key);
  return write_record_list(w, records, write);
}

}  // namespace tessarune

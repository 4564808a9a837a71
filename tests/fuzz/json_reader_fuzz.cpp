// Fuzzes the strict JSON reader: any input must give a value or an error text with a
// position, never a crash; whatever reads must write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"
#include "records/json/utf8.h"

namespace {

using namespace tessarune;

// The fields cover differing value types (text, a list, a 32-bit unsigned and a 64-bit signed
// integer, a double, a raw JSON value) and differing presence rules, so that arbitrary input
// reaches each kind of read.
struct Probe {
  std::string name;
  std::optional<std::string> login;
  std::vector<std::string> roots;
  std::uint32_t count = 0;
  std::optional<std::int64_t> at;
  double ratio = 0;
  JsonValue extra;
};

// Takes the base JsonReader, so the same field rules run over raw text through TextReader and over
// an already parsed value through ValueReader.
Result<void> read_probe(JsonReader& r, Probe& out) {
  return RecordReader("Probe")
      .required("name", out.name)
      .optional("login", out.login)
      .defaulted("roots", out.roots, [] { return std::vector<std::string>{}; })
      .required("count", out.count)
      .optional("at", out.at)
      .defaulted("ratio", out.ratio, [] { return 0.0; })
      .defaulted("extra", out.extra, [] { return JsonValue(); })
      .read(r);
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = parse_json_text(text);
  if (!value) {
    check(value.error().find(" at line ") != std::string::npos);
  } else {
    std::string compact = to_json_text(*value);
    auto again = parse_json_text(compact);
    check(again.has_value());
    // Texts are compared rather than values: once written compactly, a value must parse and write
    // to exactly the same bytes, and the indented form must lead back to them too.
    check(to_json_text(*again) == compact);
    auto indented = parse_json_text(to_json_text_indented(*value));
    check(indented.has_value() && to_json_text(*indented) == compact);
  }

  TextReader reader(text);
  Probe probe;
  // Refusing the input is a valid answer here, so both results are dropped; finish is asked only
  // after a record was read.
  if (auto r = read_probe(reader, probe); r) (void)reader.finish();
  if (value) {
    ValueReader from_value(*value);
    Probe other;
    (void)read_probe(from_value, other);
  }

  // The round trip through an encoded string is demanded only of well-formed UTF-8, where the
  // decoded text must equal the input byte for byte.
  if (is_valid_utf8(text)) {
    auto round = parse_json_text(encode_json_string(text));
    check(round.has_value() && round->get<std::string>() == text);
  }
  return 0;
}

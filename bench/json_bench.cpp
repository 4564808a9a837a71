// Reads and writes a 1 MB JSON document with our reader and writer, next to
// nlohmann's own parse and dump of the same document.
#include <benchmark/benchmark.h>

#include <random>

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"

namespace {

using tessarune::JsonValue;

// About 1 MB of operation-like records: texts with escapes, integers, floats, nesting.
std::string make_document() {
  // The fixed seed makes the generator produce the same sequence in every run, so timings from
  // different runs are taken on the same records.
  std::mt19937_64 random(42);
  JsonValue items = JsonValue::array();
  std::string text;
  // The text is refreshed only every 256 records, so the size is tested against the last refresh.
  // The loop ends at the first multiple of 256 whose text reaches 1,000,000 bytes, and the
  // document may overshoot by part of one such group.
  while (text.size() < 1'000'000) {
    JsonValue item = JsonValue::object();
    item["operation_id"] = "op_" + std::to_string(random());
    item["request_id"] = "req-" + std::to_string(random() % 1000000);
    item["state"] = "completed";
    item["created_at"] = random() % 2'000'000'000'000ULL;
    // Dividing by 7 gives mostly fractions that do not end, such as 1 / 7.0 = 0.14285714285714285,
    // so the float paths handle long digit strings.
    item["ratio"] = static_cast<double>(random() % 100000) / 7.0;
    // The cast comes before the minus because the generator's values are unsigned: negating an
    // unsigned 5 would wrap to 2^64 - 5 instead of giving -5.
    item["delta"] = -static_cast<std::int64_t>(random() % 100000);
    item["message"] = "line one\nline \"two\"\t\u00e9 " + std::to_string(random());
    item["tags"] = JsonValue::array({"alpha", "beta", "gamma"});
    item["result"] = JsonValue::object({{"ok", true}, {"path", "/home/user/project/src/main.cpp"}, {"size", 1234}});
    items.push_back(std::move(item));
    // Writing the whole array after each record would make the building time grow with the square
    // of the record count.
    if (items.size() % 256 == 0) text = tessarune::to_json_text(items);
  }
  return tessarune::to_json_text(items);
}

const std::string& document() {
  // Built by the first call and kept until the program ends, so the four benchmarks work on the
  // same bytes.
  static const std::string text = make_document();
  return text;
}

void BM_OurParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = tessarune::parse_json_text(document());
    // Nothing else uses the parsed value; this keeps the compiler from dropping the work being
    // timed.
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * document().size());
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = JsonValue::parse(document());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * document().size());
}

void BM_OurWrite(benchmark::State& state) {
  // Parsed before the loop, so only writing is timed. BM_NlohmannDump prepares its value in the
  // same way, and both writers start from an equal tree.
  JsonValue value = JsonValue::parse(document());
  for (auto _ : state) {
    std::string text = tessarune::to_json_text(value);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * document().size());
}

void BM_NlohmannDump(benchmark::State& state) {
  JsonValue value = JsonValue::parse(document());
  for (auto _ : state) {
    std::string text = value.dump();
    benchmark::DoNotOptimize(text);
  }
  // The rate counts the document's size, not the length of the dumped text, so both writers are
  // measured against the same number of bytes.
  state.SetBytesProcessed(state.iterations() * document().size());
}

BENCHMARK(BM_OurParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

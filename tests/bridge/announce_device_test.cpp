/*
 * Runs announce_device against a fake host and a socket that records its writes. A hello has to go
 * out first, followed by the host's interrupted operations in pages of up to 100. The announce
 * helper drives the coroutine to its end on an io_context of its own, so once it returns the
 * written texts and the list left in the host can be compared. Tests announce several times on one
 * host, because what a failed or finished announcement leaves there decides what the next
 * connection reports.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "bridge/announce_device.h"
#include "records/json/record_reader.h"
#include "support/fake_bridge_host.h"

namespace tessarune {
namespace {

namespace net = boost::asio;

// A connection whose writes land in a list; the write with the given number fails.
class ScriptedSocket final : public WorkerSocket {
 public:
  // Writes are numbered from 1, so 0 matches none and lets them all succeed.
  explicit ScriptedSocket(std::size_t failing_write) : failing_write_(failing_write) {}
  std::vector<std::string> written;

  net::awaitable<Result<void>> dial(std::string) override { co_return Result<void>{}; }
  void abort_dial() override {}
  net::awaitable<Result<void>> write_text(std::string_view text) override {
    // A failed write is not recorded, so the count stands still and later writes fail too: with 3,
    // two texts stay in the list and the next write is again number 3.
    if (written.size() + 1 == failing_write_) co_return fail("Broken pipe");
    written.emplace_back(text);
    co_return Result<void>{};
  }
  net::awaitable<InboundFrame> read() override { co_return InboundFrame{}; }
  net::awaitable<void> close(std::chrono::milliseconds) override { co_return; }
  void shut() override {}

 private:
  std::size_t failing_write_;
};

// Ids count up from op-0, so an id tells its place in the list: of 250 records the last is op-249.
std::vector<OperationRecord> interrupted_records(int count) {
  std::vector<OperationRecord> records;
  for (int i = 0; i < count; ++i) {
    OperationRecord record;
    record.operation_id = "op-" + std::to_string(i);
    record.request_id = "req-" + std::to_string(i);
    record.state = OperationState::interrupted;
    records.push_back(record);
  }
  return records;
}

Result<void> announce(testing::FakeBridgeHost& host, ScriptedSocket& socket) {
  net::io_context io;
  // Starts as a failure, so a coroutine that never completes cannot pass for a success.
  Result<void> result = fail("did not run");
  net::co_spawn(io, announce_device(host, socket), [&](std::exception_ptr, Result<void> r) { result = std::move(r); });
  io.run();
  return result;
}

// The text must be valid JSON, as the parse result is dereferenced unchecked. Ids keep the order
// of the page.
std::vector<std::string> page_operation_ids(const std::string& text) {
  std::vector<std::string> ids;
  JsonValue page = *parse_json_text(text);
  for (const JsonValue& record : page["operations"]) ids.push_back(record["operation_id"]);
  return ids;
}

TEST(AnnounceDevice, SendsHelloThenReconcilePagesOnce) {
  AppConfig config;
  config.device_id = "device-1";
  testing::FakeBridgeHost host(config);
  host.set_reconcile_operations(interrupted_records(250));
  ScriptedSocket socket(0);
  ASSERT_TRUE(announce(host, socket));
  // The hello and three pages: 250 records make 100, 100 and 50.
  ASSERT_EQ(socket.written.size(), 4u);
  EXPECT_TRUE(socket.written[0].starts_with(R"({"allowed_roots":[])"));
  EXPECT_NE(socket.written[0].find(R"("device_id":"device-1")"), std::string::npos);
  std::vector<bool> has_more;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 1; i < 4; ++i) {
    JsonValue page = *parse_json_text(socket.written[i]);
    EXPECT_EQ(page["type"], "operation_reconcile");
    has_more.push_back(page["has_more"].get<bool>());
    sizes.push_back(page["operations"].size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(has_more, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(page_operation_ids(socket.written[3]).back(), "op-249");

  ScriptedSocket later(0);
  ASSERT_TRUE(announce(host, later));
  EXPECT_EQ(later.written.size(), 1u) << "a later connection reports nothing";
}

TEST(AnnounceDevice, GivesUnsentPagesBackForTheNextConnection) {
  testing::FakeBridgeHost host(AppConfig{});
  host.set_reconcile_operations(interrupted_records(250));
  ScriptedSocket failing(3);  // hello and the first page go out, the second page fails
  Result<void> result = announce(host, failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not send operation_reconcile: Broken pipe");
  // Only the 100 records of the page that went out are gone; the page whose write failed is back
  // in the list, ahead of the one never tried.
  std::vector<OperationRecord> kept = host.reconcile_operations();
  ASSERT_EQ(kept.size(), 150u);
  EXPECT_EQ(kept.front().operation_id, "op-100");
  EXPECT_EQ(kept.back().operation_id, "op-249");

  ScriptedSocket next(0);
  ASSERT_TRUE(announce(host, next));
  // The hello, then op-100 to op-199 and op-200 to op-249.
  ASSERT_EQ(next.written.size(), 3u);
  EXPECT_EQ(page_operation_ids(next.written[1]).front(), "op-100");
  EXPECT_EQ(page_operation_ids(next.written[2]).back(), "op-249");

  ScriptedSocket no_hello(1);
  host.set_reconcile_operations(interrupted_records(3));
  result = announce(host, no_hello);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not send hello: Broken pipe");
  EXPECT_EQ(host.reconcile_operations().size(), 3u) << "the list is taken only after hello went out";
}

}  // namespace
}  // namespace tessarune

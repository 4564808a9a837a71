/*
 * Sends the opening frames through a writer passed in by the caller, so one sequence serves both a
 * session that watches for a stop and a plain socket.
 */
#include "bridge/announce_device.h"

#include <span>
#include <vector>

#include "bridge/bridge_messages.h"
#include "bridge/reconcile_pages.h"

namespace tessarune {

boost::asio::awaitable<Result<bool>> announce_device(BridgeHost& host, const FrameWriter& write) {
  Result<bool> sent = co_await write(hello_message_text(host.current_config(), current_device_platform()));
  if (!sent) co_return fail("Could not send hello: " + sent.error());
  if (!*sent) co_return false;

  // Taken only after "hello" is written: if that write fails or is stopped, the list never leaves
  // the host.
  std::vector<OperationRecord> records = host.take_reconcile_operations();
  for (const ReconcilePage& page : reconcile_pages(records.size())) {
    std::span<const OperationRecord> slice(records.data() + page.begin, page.end - page.begin);
    sent = co_await write(operation_reconcile_message_text(slice, page.has_more));
    if (!sent || !*sent) {
      // Pages already written are not put back. If the page beginning at 100 of 250 records fails,
      // records 100 to 249 return and 0 to 99 count as reported.
      host.restore_reconcile_operations(
          std::vector<OperationRecord>(records.begin() + static_cast<std::ptrdiff_t>(page.begin), records.end()));
      if (!sent) co_return fail("Could not send operation_reconcile: " + sent.error());
      co_return false;
    }
  }
  co_return true;
}

boost::asio::awaitable<Result<void>> announce_device(BridgeHost& host, WorkerSocket& socket) {
  FrameWriter write = [&socket](std::string text) -> boost::asio::awaitable<Result<bool>> {
    Result<void> written = co_await socket.write_text(text);
    if (!written) co_return fail(written.error());
    co_return true;
  };
  // This writer never answers false, so only the failure needs passing on.
  Result<bool> announced = co_await announce_device(host, write);
  if (!announced) co_return fail(announced.error());
  co_return Result<void>{};
}

}  // namespace tessarune

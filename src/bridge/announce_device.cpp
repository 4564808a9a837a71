#include "bridge/announce_device.h"

#include <span>
#include <vector>

#include "bridge/bridge_messages.h"
#include "bridge/reconcile_pages.h"

namespace tessarune {

boost::asio::awaitable<Result<void>> announce_device(BridgeHost& host, WorkerSocket& socket) {
  std::string hello = hello_message_text(host.current_config(), current_device_platform());
  Result<void> sent = co_await socket.write_text(hello);
  if (!sent) co_return fail("Could not send hello: " + sent.error());

  std::vector<OperationRecord> records = host.take_reconcile_operations();
  for (const ReconcilePage& page : reconcile_pages(records.size())) {
    std::span<const OperationRecord> slice(records.data() + page.begin, page.end - page.begin);
    std::string text = operation_reconcile_message_text(slice, page.has_more);
    sent = co_await socket.write_text(text);
    if (!sent) {
      host.restore_reconcile_operations(
          std::vector<OperationRecord>(records.begin() + static_cast<std::ptrdiff_t>(page.begin), records.end()));
      co_return fail("Could not send operation_reconcile: " + sent.error());
    }
  }
  co_return Result<void>{};
}

}  // namespace tessarune

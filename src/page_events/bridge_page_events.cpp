/*
 * Builds activity entries and state snapshots, turns them into JSON text and hands them to the
 * page's event sink. Both activity paths get their entry from one maker and send it through one
 * helper, so a missing entry ends quietly there. No failure is reported to the caller.
 */
#include "page_events/bridge_page_events.h"

#include "platform/clock.h"
#include "platform/uuid.h"

namespace tessarune {
namespace {

void emit_activity_entry(PageEvents& events, const std::optional<ActivityEntry>& entry) {
  if (!entry) return;
  events.emit(kBridgeActivityEvent, serialize_activity_entry(*entry));
}

}  // namespace

std::optional<ActivityEntry> make_activity_entry(std::string kind, std::string message) {
  Result<std::string> id = random_uuid_v4();
  if (!id) return std::nullopt;
  ActivityEntry entry;
  entry.id = std::move(*id);
  // The time is read after the id was made, as Unix milliseconds.
  entry.at = static_cast<std::uint64_t>(unix_millis_now());
  entry.kind = std::move(kind);
  entry.message = std::move(message);
  return entry;
}

void emit_bridge_state(PageEvents& events, const BridgeState& snapshot) {
  Result<std::string> payload = serialize_bridge_state(snapshot);
  // A snapshot that cannot be serialized sends no event at all.
  if (payload) events.emit(kBridgeStateEvent, std::move(*payload));
}

void emit_bridge_activity(PageEvents& events, std::string kind, std::string message) {
  emit_activity_entry(events, make_activity_entry(std::move(kind), std::move(message)));
}

void emit_bridge_activity_from_text(PageEvents& events, std::string_view kind, std::string_view message) {
  emit_bridge_activity(events, std::string(kind), std::string(message));
}

void emit_tool_activity(PageEvents& events, std::string kind, std::string message, std::string_view capability,
                        std::string_view target, std::optional<std::string> change_id) {
  std::optional<ActivityEntry> entry = make_activity_entry(std::move(kind), std::move(message));
  // The extra fields are written through the entry, so an empty one has to leave before them.
  if (!entry) return;
  entry->capability = std::string(capability);
  entry->target = std::string(target);
  entry->change_id = std::move(change_id);
  emit_activity_entry(events, entry);
}

}  // namespace tessarune


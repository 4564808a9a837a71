/*
 * Bridges the application state to the context that operations run with: the storage handles,
 * approvals and history folder are copied across, while settings, grants and the page's state are
 * asked for through a host that holds its own copy of the state.
 */
#include "state/app_state_operations.h"

#include <utility>

#include "page_events/bridge_page_events.h"

namespace tessarune {
namespace {

class AppStateOperationsHost final : public OperationsHost {
 public:
  explicit AppStateOperationsHost(AppState state) : state_(std::move(state)) {}

  // The qualified name reaches the free function; unqualified, the lookup would stop at this
  // member, which takes no argument.
  AppConfig current_config() const override { return tessarune::current_config(state_); }
  std::vector<SessionGrant> session_grants() const override { return tessarune::session_grants(state_); }
  void add_session_grant(SessionGrant grant, ConnectionGeneration generation) const override {
    tessarune::add_session_grant(state_, std::move(grant), generation);
  }
  void emit_state(PageEvents& events) const override {
    // The snapshot is taken inside the callback, so it shows the state at the time of emitting.
    // While another thread is emitting, this callback does not run: that thread repeats its own.
    state_.state_events->publish([&] { emit_bridge_state(events, snapshot_app_state(state_)); });
  }

 private:
  AppState state_;
};

}  // namespace

OperationsContext operations_context(const AppState& state) {
  OperationsContext context;
  context.harness_db = state.harness_db;
  context.coordinator = state.coordinator;
  context.approvals = state.approvals;
  context.history_dir = state.history_dir;
  context.host = std::make_shared<AppStateOperationsHost>(state);
  return context;
}

}  // namespace tessarune

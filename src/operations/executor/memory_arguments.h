#pragma once
// The arguments of the memory actions and their refusals, in each action's order of
// checks. Texts are taken as sent; a category text that names no category is
// refused by remember_memory and means no category everywhere else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/memory/memory_remember.h"
#include "operations/executor/action_params.h"
#include "records/memory_records.h"
#include "records/result.h"

namespace tessarune {

// The memory as the agent sent it; the provenance is the executor's to fill in.
struct RememberMemoryArgs {
  std::string workspace_id;
  NewMemory memory;
};
// promote_memory, forget_memory (only the latter takes a reason).
struct MemoryIdArgs {
  std::string workspace_id;
  std::string memory_id;
  std::optional<std::string> reason;
};
struct RecallMemoryArgs {
  std::string workspace_id;
  std::optional<std::string> memory_id;
  std::optional<MemoryCategory> category;
  std::optional<std::string> key;
};
struct SearchMemoriesArgs {
  std::string workspace_id;
  std::optional<std::string> query;
  std::optional<MemoryCategory> category;
  std::optional<std::string> tag;
  bool include_archived = false;
  std::optional<std::uint64_t> limit;
};
struct ListMemoriesArgs {
  std::string workspace_id;
  std::optional<MemoryCategory> category;
  std::optional<MemoryLifecycleState> lifecycle_state;
  std::optional<std::uint64_t> limit;
  std::optional<std::int64_t> before_seq;
  std::optional<std::int64_t> after_seq;
};

Result<RememberMemoryArgs> read_remember_memory_args(const ActionParams& params);
Result<MemoryIdArgs> read_promote_memory_args(const ActionParams& params);
Result<MemoryIdArgs> read_forget_memory_args(const ActionParams& params);
Result<RecallMemoryArgs> read_recall_memory_args(const ActionParams& params);
Result<SearchMemoriesArgs> read_search_memories_args(const ActionParams& params);
Result<ListMemoriesArgs> read_list_memories_args(const ActionParams& params);

}  // namespace tessarune

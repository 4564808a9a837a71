/*
 * These functions turn an action's raw parameters into one typed argument struct, or into the
 * first refusal met. They run their checks in a fixed order with workspace_id first, so a call
 * with several faults is told about one of them. Helpers in the unnamed namespace hold the checks
 * that several readers share. The readers look only at the parameters: whether a workspace or
 * memory exists is not asked here.
 */
#include "operations/executor/memory_arguments.h"

#include "records/json/utf8.h"

namespace tessarune {
namespace {

Result<std::string> required_workspace_id(const ActionParams& params) {
  return params.required_text("workspace_id", "MISSING_ARGUMENT: 'workspace_id' is required");
}

// The trimmed copy serves this test alone. A key of nothing but spaces counts as missing, while "
// k " passes and is kept with its spaces.
bool is_blank(const std::string& text) { return trim_unicode_white_space(to_utf8_lossy(text)).empty(); }

// An absent category and one that does not parse both give nullopt, so callers cannot tell them
// apart.
std::optional<MemoryCategory> category_param(const ActionParams& params) {
  std::optional<std::string> text = params.text("category");
  if (!text) return std::nullopt;
  return parse_memory_category(*text);
}

// When both ids are missing, the refusal names workspace_id, because it is read first.
Result<MemoryIdArgs> read_memory_id_args(const ActionParams& params, std::optional<std::string> reason) {
  std::string workspace_id = TRY(required_workspace_id(params));
  std::string memory_id = TRY(params.required_text("memory_id", "MISSING_ARGUMENT: 'memory_id' is required"));
  return MemoryIdArgs{std::move(workspace_id), std::move(memory_id), std::move(reason)};
}

}  // namespace

Result<RememberMemoryArgs> read_remember_memory_args(const ActionParams& params) {
  RememberMemoryArgs args;
  args.workspace_id = TRY(required_workspace_id(params));
  NewMemory& memory = args.memory;
  // Read as plain text rather than through category_param, so that an unknown name is refused here
  // and can be quoted in the refusal.
  const std::string category = params.text_or_empty("category");
  std::optional<MemoryCategory> parsed = parse_memory_category(category);
  if (!parsed)
    return fail("INVALID_ARGUMENT", "Invalid memory category '" + category +
                                        "'. Valid categories are: architecture, convention, environment, decision, "
                                        "gotcha, task_lesson, general");
  memory.category = *parsed;
  memory.key = params.text_or_empty("key");
  if (is_blank(memory.key)) return fail("MISSING_ARGUMENT", "'key' is required");
  memory.content = params.text_or_empty("content");
  if (is_blank(memory.content)) return fail("MISSING_ARGUMENT", "'content' is required");
  // From here on nothing is refused: the optional fields are passed along as the parameters give
  // them.
  memory.tags = params.text_list("tags");
  memory.task_id = params.text("task_id");
  memory.checkpoint_id = params.text("checkpoint_id");
  memory.source_event_seq = params.signed_number("source_event_seq");
  memory.confidence = params.real_number("confidence");
  return args;
}

Result<MemoryIdArgs> read_promote_memory_args(const ActionParams& params) {
  // A reason sent with a promotion is dropped here.
  return read_memory_id_args(params, std::nullopt);
}

Result<MemoryIdArgs> read_forget_memory_args(const ActionParams& params) {
  return read_memory_id_args(params, params.text("reason"));
}

Result<RecallMemoryArgs> read_recall_memory_args(const ActionParams& params) {
  // The list is evaluated left to right, so a missing workspace_id is refused before the lookup
  // check below. That check needs a memory_id or a full category and key pair: a key with a
  // misspelled category is refused, since category_param yields nothing for it.
  RecallMemoryArgs args{TRY(required_workspace_id(params)), params.text("memory_id"), category_param(params),
                        params.text("key")};
  // An empty memory id or key still counts as given.
  if (!args.memory_id && !(args.category && args.key))
    return fail("INVALID_ARGUMENT", "Either 'memory_id' or both valid 'category' and 'key' must be provided");
  return args;
}

Result<SearchMemoriesArgs> read_search_memories_args(const ActionParams& params) {
  // Only a missing workspace_id refuses a search. An absent limit stays absent and a given one is
  // not capped here.
  return SearchMemoriesArgs{TRY(required_workspace_id(params)),
                            params.text("query"),
                            category_param(params),
                            params.text("tag"),
                            params.boolean("include_archived").value_or(false),
                            params.unsigned_number("limit")};
}

Result<ListMemoriesArgs> read_list_memories_args(const ActionParams& params) {
  ListMemoriesArgs args{TRY(required_workspace_id(params)),
                        category_param(params),
                        parse_lifecycle_state_param(params.text("lifecycle_state")),
                        params.unsigned_number("limit"),
                        params.signed_number("before_seq"),
                        params.signed_number("after_seq")};
  // The two cursors exclude each other even where they would describe a range: before_seq 50 alone
  // passes, before_seq 50 with after_seq 10 does not. Giving neither is fine.
  if (args.before_seq && args.after_seq)
    return fail("INVALID_ARGUMENT", "Cannot specify both before_seq and after_seq");
  return args;
}

}  // namespace tessarune

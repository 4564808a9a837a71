/*
 * Fills the request structs of the context builder and the resume view from a call's parameters,
 * then refuses what cannot be used.
 */
#include "operations/executor/context_arguments.h"

#include "operations/executor/list_params.h"

namespace tessarune {

Result<BuildContextArgs> read_build_context_args(const ActionParams& params) {
  // The values are positional and must follow the field order of BuildContextRequest; several
  // neighbours share a type, so a swap would still compile.
  BuildContextArgs args{params.text_or_empty("workspace_id"),
                        params.text("task_id"),
                        params.text("checkpoint_id"),
                        params.text("query"),
                        params.unsigned_number("budget_tokens"),
                        list_argument(params.value("categories"), collect_memory_category_list),
                        list_argument(params.value("include_sections"), collect_section_kind_list),
                        params.boolean("include_disclosure")};
  if (args.workspace_id.empty()) return fail("INVALID_ARGUMENT", "'workspace_id' is required");
  return args;
}

Result<ResumeWorkspaceArgs> read_resume_workspace_args(const ActionParams& params) {
  // An absent delta_limit passes the test below, because an empty optional does not equal 0. So
  // does -5, which reads as absent. A limit of 0 without a workspace_id gets the limit's error.
  ResumeWorkspaceArgs args{params.text_or_empty("workspace_id"), params.text("task_id"), params.text("checkpoint_id"),
                           params.unsigned_number("delta_limit")};
  // The limit is tested before the workspace.
  if (args.delta_limit == 0u) return fail("INVALID_ARGUMENT", "delta_limit must be between 1 and 200");
  if (args.workspace_id.empty()) return fail("MISSING_ARGUMENT", "'workspace_id' is required");
  return args;
}

}  // namespace tessarune

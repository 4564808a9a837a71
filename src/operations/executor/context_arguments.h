#pragma once
// The arguments of build_context and resume_workspace and their refusals. Texts are
// taken as sent; nothing is bounded or defaulted here (the builder and the resume
// view do that).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "operations/executor/action_params.h"
#include "records/context_bundle_records.h"
#include "records/memory_records.h"
#include "records/result.h"

namespace tessarune {

struct BuildContextArgs {
  std::string workspace_id;
  std::optional<std::string> task_id;
  std::optional<std::string> checkpoint_id;
  std::optional<std::string> query;
  std::optional<std::uint64_t> budget_tokens;
  // An array whose every element was dropped gives an empty list, not none.
  std::optional<std::vector<MemoryCategory>> categories;
  std::optional<std::vector<ContextSectionKind>> include_sections;
  std::optional<bool> include_disclosure;
};
struct ResumeWorkspaceArgs {
  std::string workspace_id;
  std::optional<std::string> task_id;
  std::optional<std::string> checkpoint_id;
  std::optional<std::uint64_t> delta_limit;  // never 0
};

Result<BuildContextArgs> read_build_context_args(const ActionParams& params);
Result<ResumeWorkspaceArgs> read_resume_workspace_args(const ActionParams& params);

}  // namespace tessarune

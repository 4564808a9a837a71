#pragma once
// The arguments of build_context and resume_workspace and their refusals. Texts are
// taken as sent; nothing is bounded or defaulted here (the builder and the resume
// view do that).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/context_builder/context_request.h"
#include "harness/resume/workspace_resume.h"
#include "operations/executor/action_params.h"
#include "records/context_bundle_records.h"
#include "records/memory_records.h"
#include "records/result.h"

namespace tessarune {

// The builder's and the resume view's own requests, filled field by field.
using BuildContextArgs = BuildContextRequest;
using ResumeWorkspaceArgs = ResumeWorkspaceRequest;

Result<BuildContextArgs> read_build_context_args(const ActionParams& params);
Result<ResumeWorkspaceArgs> read_resume_workspace_args(const ActionParams& params);

}  // namespace tessarune

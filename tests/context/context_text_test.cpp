/*
 * Pins the exact Markdown that the sections of a context bundle are made of, and the way they are
 * joined. The first tests fill plain records by hand and compare whole strings, so a changed space
 * or line break fails them. The later ones cover what happens around the sections: redaction, the
 * warning banner, the separators and the splitting of lines. No database or file is involved, and
 * the tests share no state.
 */
#include "harness/context_builder/context_text.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

TEST(ContextText, EstimatesCountCharactersNotBytes) {
  EXPECT_EQ(estimate_tokens(""), 0u);
  // Four characters make a token and a started one counts in full: four give 1, five give 2.
  EXPECT_EQ(estimate_tokens("abcd"), 1u);
  EXPECT_EQ(estimate_tokens("abcde"), 2u);
  const std::string wide = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // four two-byte characters
  // Eight bytes but four characters, hence 1 token; counting bytes would give 2. The section below
  // keeps both figures, since byte_count does count bytes.
  EXPECT_EQ(estimate_tokens(wide), 1u);
  const ContextSection section = make_context_section(ContextSectionKind::active_task, wide);
  EXPECT_EQ(section.byte_count, 8u);
  EXPECT_EQ(section.token_estimate, 1u);
  EXPECT_EQ(section.title, "Active Task");
}

TEST(ContextText, WorkspaceHeaderAndTask) {
  WorkspaceRecord workspace;
  workspace.workspace_id = "ws_1";
  workspace.name = "demo";
  workspace.canonical_root = "/w/demo";
  workspace.repo_kind = "git";
  workspace.default_branch = "main";
  workspace.stack_tags = {"rust", "node"};
  // The tags go in as rust, node and come out sorted, so the header does not depend on the order
  // in which they were stored.
  EXPECT_EQ(workspace_header_text(workspace),
            "### Workspace: demo\n- **Workspace ID**: `ws_1`\n- **Canonical Root**: `/w/demo`\n- **Repo Kind**: `git`\n"
            "- **Default Branch**: `main`\n- **Stack Tags**: node, rust\n");

  TaskRecord task;
  task.task_id = "task_1";
  task.title = "Fix";
  task.status = TaskStatus::paused;
  task.objective = "first\nsecond";
  // The quote mark stands before the first line of the objective; the second line is printed as it
  // is.
  EXPECT_EQ(
      active_task_text(&task),
      "### Active Task: Fix\n- **Task ID**: `task_1`\n- **Status**: `paused`\n- **Objective**:\n> first\nsecond\n");
  EXPECT_EQ(active_task_text(nullptr), "### Active Task\n*No active task currently selected in this workspace.*\n");
}

TEST(ContextText, DevStateSummaryForEachWorktreeState) {
  GitState git;
  // A default state is no repository, and one line then replaces all the details.
  EXPECT_EQ(dev_state_summary_text(git), "### Current Dev State\n- Non-git workspace or git status unavailable.\n");
  git.is_repo = true;
  git.status = GitWorktreeStatus::dirty();
  git.changed_files = {"a.txt", "b c.txt"};
  // Without a head or a branch the text says `unknown` and `detached` instead of leaving the lines
  // out.
  EXPECT_EQ(dev_state_summary_text(git),
            "### Current Dev State\n- **Git HEAD**: `unknown`\n- **Branch**: `detached`\n"
            "- **Worktree Cleanliness**: `Dirty`\n- **Changed Files** (2): `a.txt`, `b c.txt`\n");
  git.changed_files.clear();
  git.head = "abc";
  git.branch = "main";
  git.status = GitWorktreeStatus::unknown("GIT_ERROR: \"bad\"\n");
  // The error is printed with its quotes and line break escaped, so it stays on one line. With no
  // changed files, their line is dropped.
  EXPECT_EQ(dev_state_summary_text(git),
            "### Current Dev State\n- **Git HEAD**: `abc`\n- **Branch**: `main`\n"
            "- **Worktree Cleanliness**: `Unknown { error: \"GIT_ERROR: \\\"bad\\\"\\n\" }`\n");
}

TEST(ContextText, MemoriesDriftAndEvents) {
  MemoryRecord memory;
  memory.category = MemoryCategory::gotcha;
  memory.key = "build";
  memory.content = "line one\nline two";
  memory.confidence = 0.9;
  memory.tags = {"ci", "build"};
  const std::vector<ScoredMemory> ranked{{memory, 7.25}, {memory, 1.0}};
  // Two memories are ranked and one is shown, so the note reports 2 - 1 = 1 left out. The score
  // 7.25 is exact in binary and lies halfway, so rounding to one decimal goes to the even digit,
  // 7.2. Tags keep their stored order here, unlike those in the header.
  EXPECT_EQ(active_memories_text(ranked, 1, true),
            "### Workspace Memories & Lessons\n- **[gotcha] `build`** (confidence: 0.90, score: 7.2)\n"
            "  line one\n  line two\n  *Tags: ci, build*\n"
            "*(Additional 1 memories truncated due to budget constraint)*\n");

  DevStateDrift drift;
  drift.git.worktree_transition = "clean -> dirty";
  // The values are the changed flag, the old head and the new head; a missing old head is printed
  // as `none`. The branch status is left at its default, which reads as unchanged.
  drift.git.head_status = {true, std::nullopt, "abc"};
  EXPECT_EQ(git_drift_text(drift),
            "### State Drift Analysis\n- **Worktree Transition**: `clean -> dirty`\n"
            "- **HEAD Status**: changed from `none` to `abc`\n- **Branch Status**: unchanged\n");

  JournalEvent event;
  event.event_seq = 7;
  event.kind = EventKind::mutation;
  event.tool_name = "write_file";
  event.status = EventStatus::failed;
  event.observed_summary = "wrote";
  // The total is passed in separately from the list, so the heading can say 150 while one event is
  // listed.
  EXPECT_EQ(recent_events_text(std::vector{event}, 150),
            "### Recent Journal Events (since anchor, 150 events total)\n"
            "- `seq #7` `[mutation]` **write_file** (status: `failed`): wrote\n");
}

TEST(ContextText, BannerRedactsAndRenderingSeparates) {
  // No banner at all when both healths are good and there are no warnings, as opposed to an empty
  // one.
  EXPECT_EQ(warning_banner("healthy", "healthy", {}), std::nullopt);
  EXPECT_EQ(warning_banner("degraded", "healthy", {}),
            "> [!WARNING]\n> **Evidence Health**: `degraded` (Current Journal: `healthy`)\n");
  // Warnings are enough to bring up the banner even when both healths are good. The name and value
  // of the password are replaced together.
  EXPECT_EQ(warning_banner("healthy", "healthy", {"X: password=hunter2 here"}),
            "> [!WARNING]\n> **Evidence Health**: `healthy` (Current Journal: `healthy`)\n> **Warnings**:\n"
            "> - X: [REDACTED] here\n");

  const std::vector<ContextSection> sections{make_context_section(ContextSectionKind::workspace_header, "H\n"),
                                             make_context_section(ContextSectionKind::recent_events, "E\n")};
  // A separator stands between neighbouring parts, including the banner and the truncation marker,
  // but not before the first or after the last.
  EXPECT_EQ(
      render_compiled_markdown(std::string("B\n"), sections, true, 300),
      "B\n\n---\n\nH\n\n---\n\nE\n\n---\n\n<!-- CONTEXT_TRUNCATED: Budget constraint (300 tokens) enforced -->\n");
  EXPECT_EQ(render_compiled_markdown(std::nullopt, {}, false, 300), "");
  // Of these two sections just one counts as core.
  EXPECT_EQ(select_core_sections(sections).size(), 1u);
}

TEST(ContextText, SectionsAreRedacted) {
  const ContextSection section = make_context_section(ContextSectionKind::workspace_header, "token ghp_abcdef end");
  EXPECT_EQ(section.content, "token [REDACTED] end");
  // Two spaces follow every line break, also the last one. The first line gets none, so the caller
  // has to indent it.
  EXPECT_EQ(indent_memory_content("a\nb\n"), "a\n  b\n  ");
}

TEST(ContextText, SplitsLines) {
  // A carriage return before the line break is dropped with it, and a final line break does not
  // add an empty line. An empty line in the middle is kept, as the next check shows.
  EXPECT_EQ(split_context_lines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(split_context_lines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_TRUE(split_context_lines("").empty());
}

}  // namespace
}  // namespace tessarune

/*
 * Tests text replacement by structured edits and the line preview of a change, both as tables of
 * input and expected output. An edit list either yields the whole new text or the error of the
 * first edit that fails, numbered from 0. The preview is compared as text together with its counts
 * of added and removed lines, and its length is tested around the bound of 500 lines.
 */
#include "mutation/structured_edits.h"

#include <gtest/gtest.h>

#include "mutation/diff_preview.h"

namespace tessarune {
namespace {

// An edit without an expected count requires exactly one occurrence, as the case "twice, one
// expected" shows.
StructuredEdit edit(std::string old_text, std::string new_text, std::optional<std::uint64_t> expected = std::nullopt) {
  return StructuredEdit{std::move(old_text), std::move(new_text), expected};
}

TEST(StructuredEdits, ApplyInOrderOrNameTheFirstFailingEdit) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<StructuredEdit> edits;
    Result<std::string> expected;
  };
  // Each edit works on the result of the one before it. Occurrences are counted without overlap,
  // so "aaa" holds "aa" once and becomes "ba". A missing target is reported before the counts are
  // compared, which is why an expected count of 0 cannot succeed either way.
  const Case cases[] = {
      {"one occurrence", "let a = 1;", {edit("1", "2")}, "let a = 2;"},
      {"no edits", "same", {}, "same"},
      {"twice, one expected", "x x", {edit("x", "y")},
       fail("PATCH_AMBIGUOUS: Edit #0 found 2 occurrences of target string, expected 1")},
      {"twice, two expected", "x x", {edit("x", "y", 2)}, "y y"},
      {"no overlap", "aaa", {edit("aa", "b")}, "ba"},
      {"empty old text", "abc", {edit("", "x")}, fail("PATCH_CONFLICT: Edit #0 old_text cannot be empty")},
      {"not found", "abc", {edit("z", "x")}, fail("PATCH_CONFLICT: Edit #0 target string not found in file content")},
      {"zero expected, not found first", "abc", {edit("z", "x", 0)},
       fail("PATCH_CONFLICT: Edit #0 target string not found in file content")},
      {"zero expected", "abc", {edit("a", "x", 0)},
       fail("PATCH_AMBIGUOUS: Edit #0 found 1 occurrences of target string, expected 0")},
      {"second edit sees the first", "one", {edit("one", "two"), edit("two", "three")}, "three"},
      {"second edit fails", "one", {edit("one", "two"), edit("one", "x")},
       fail("PATCH_CONFLICT: Edit #1 target string not found in file content")},
      {"replacement not scanned again", "ab", {edit("a", "aa", 1)}, "aab"},
      {"case-sensitive", "Abc", {edit("a", "x")}, fail("PATCH_CONFLICT: Edit #0 target string not found in file content")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_structured_edits(c.content, c.edits), c.expected) << c.name;
  }
}

TEST(DiffPreview, FollowsTheGreedyWalk) {
  struct Case {
    const char* name;
    std::string old_text;
    std::string new_text;
    DiffPreview expected;
  };
  // The expected numbers are added lines, then removed lines. In "swap", x is removed so that y
  // lines up, then x is added at the end, giving 1 and 1. A carriage return before a line feed and
  // a missing final newline make no difference, but a carriage return elsewhere is part of the
  // line.
  const Case cases[] = {
      {"new file", "", "a\nb\n", {"+ a\n+ b", 2, 0}},
      {"both empty", "", "", {"", 0, 0}},
      {"line endings", "a\nb\n", "a\r\nb", {"  a\n  b", 0, 0}},
      {"swap", "x\ny", "y\nx", {"- x\n  y\n+ x", 1, 1}},
      {"lone carriage return stays", "a\rb", "a\rb\n", {"  a\rb", 0, 0}},
      {"removed at the end", "a\nb\nc", "a", {"  a\n- b\n- c", 0, 2}},
      {"changed middle", "a\nb\nc", "a\nB\nc", {"  a\n+ B\n- b\n  c", 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_diff_preview(c.old_text, c.new_text), c.expected) << c.name;
  }
}

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(DiffPreview, StopsAfterFiveHundredLines) {
  DiffPreview six_hundred = build_diff_preview("", numbered_lines(600));
  EXPECT_EQ(six_hundred.added_lines, 500u);
  // Lines are joined without a final newline, so 500 diff lines and the truncation line are held
  // together by 500 newlines.
  EXPECT_EQ(std::count(six_hundred.text.begin(), six_hundred.text.end(), '\n'), 500) << "501 lines";
  EXPECT_TRUE(six_hundred.text.ends_with("\n+ line 499\n... [Diff truncated: exceeded 500 lines] ..."));

  // The bound is inclusive: a diff of exactly 500 lines is shown whole.
  DiffPreview exactly = build_diff_preview("", numbered_lines(500));
  EXPECT_EQ(exactly.added_lines, 500u);
  EXPECT_TRUE(exactly.text.ends_with("+ line 499")) << "no truncation line";
}

}  // namespace
}  // namespace tessarune

/*
 * Pins the JSON forms of GitState, BaselineGitState, DevState and GitWorktreeStatus in both
 * directions. Writing has two forms: the text functions keep the declared field order, while the
 * value functions give a JsonValue whose keys come out sorted. Reading is checked with exact error
 * texts, including the column, for objects and for positional arrays. full_git_state and the two
 * constant texts supply most of the inputs, so a change to one of them moves expected texts and
 * columns in several tests.
 */
#include "records/repository_state.h"

#include <gtest/gtest.h>

#include "support/read_case.h"

namespace tessarune {
namespace {

// The exact text of a default GitState. Absent values are written as null rather than left out,
// and the keys stand in declared order. The DevState reading test also embeds this text, so its
// length enters a column expected there.
constexpr std::string_view kNonRepoGitText =
    R"({"is_repo":false,"branch":null,"head":null,"default_branch":null,"status":{"state":"clean"},)"
    R"("changed_files":[],"changed_file_count":0,"changed_files_truncated":false,"remote":null,)"
    R"("repo_fingerprint":null,"repo_fingerprint_version":null})";

// Fills the optional members so that none is written as null. changed_file_count is 350 although
// only two paths are listed, which shows that the count and the list are carried independently.
// The second path contains quotes and a space, so the expected texts also cover escaping.
GitState full_git_state() {
  GitState git;
  git.is_repo = true;
  git.branch = "main";
  git.head = std::string(40, 'a');
  git.default_branch = "main";
  git.status = GitWorktreeStatus::dirty();
  git.changed_files = {"src/a.cpp", "b \"q\".txt"};
  git.changed_file_count = 350;
  git.changed_files_truncated = true;
  git.remote = "https://github.com/o/r";
  git.repo_fingerprint = std::string(64, 'f');
  git.repo_fingerprint_version = 3;
  return git;
}

TEST(RepositoryStateTest, NonRepositoryGitStateTextIsExactAndReadsBack) {
  EXPECT_EQ(serialize_git_state_text(GitState{}), kNonRepoGitText);
  auto read = deserialize_git_state(kNonRepoGitText);
  // The error is streamed only when the assertion fails, so error() is not called on a successful
  // read.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, GitState{});
}

TEST(RepositoryStateTest, DevStateRoundTripsThroughItsText) {
  // The initializers follow the member order: observed_at, git, stack_tags, instruction_refs,
  // manifests.
  DevState dev{1700000000, full_git_state(), {"rust", "node"}, {"AGENTS.md"}, {"Cargo.toml"}};
  std::string text = serialize_dev_state_text(dev);
  // Only the two ends of the text are compared literally; the git part between them is covered by
  // reading the text back and comparing the whole record.
  EXPECT_TRUE(text.starts_with(R"({"observed_at":1700000000,"git":{"is_repo":true,"branch":"main",)")) << text;
  EXPECT_TRUE(
      text.ends_with(R"("stack_tags":["rust","node"],"instruction_refs":["AGENTS.md"],"manifests":["Cargo.toml"]})"))
      << text;
  auto read = deserialize_dev_state(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, dev);

  DevState non_repo{42, GitState{}, {}, {}, {}};
  auto back = deserialize_dev_state(serialize_dev_state_text(non_repo));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->observed_at, 42u);
  EXPECT_EQ(*back, non_repo);
}

TEST(RepositoryStateTest, ValueFormsWriteNullsAndSortKeys) {
  GitState git = full_git_state();
  // One empty optional among filled ones shows that the value form writes null for it and keeps
  // the key.
  git.branch.reset();
  EXPECT_EQ(to_json_text(serialize_git_state(git)),
            R"({"branch":null,"changed_file_count":350,"changed_files":["src/a.cpp","b \"q\".txt"],)"
            R"("changed_files_truncated":true,"default_branch":"main","head":")" +
                std::string(40, 'a') + R"(","is_repo":true,"remote":"https://github.com/o/r","repo_fingerprint":")" +
                std::string(64, 'f') + R"(","repo_fingerprint_version":3,"status":{"state":"dirty"}})");
  // The baseline form has seven keys; it carries no default_branch, remote or fingerprint members.
  EXPECT_EQ(to_json_text(serialize_baseline_git_state(BaselineGitState{})),
            R"({"branch":null,"changed_file_count":0,"changed_files":[],"changed_files_truncated":false,)"
            R"("head":null,"is_repo":false,"status":{"state":"clean"}})");
  DevState dev;
  EXPECT_EQ(to_json_text(serialize_dev_state(dev)),
            R"({"git":)" + to_json_text(serialize_git_state(GitState{})) +
                R"(,"instruction_refs":[],"manifests":[],"observed_at":0,"stack_tags":[]})");
  // The error key appears only for the unknown state. It sorts before state here, while the text
  // form puts state first.
  EXPECT_EQ(to_json_text(serialize_git_worktree_status(GitWorktreeStatus::unknown("GIT_STATUS_ERROR: x"))),
            R"({"error":"GIT_STATUS_ERROR: x","state":"unknown"})");
}

TEST(RepositoryStateTest, TextFormsKeepDeclaredOrder) {
  EXPECT_EQ(serialize_git_worktree_status_text(GitWorktreeStatus::dirty()), R"({"state":"dirty"})");
  EXPECT_EQ(serialize_git_worktree_status_text(GitWorktreeStatus::unknown("E")), R"({"state":"unknown","error":"E"})");
  // baseline_git_state_of carries over the seven shared members, including the count of 350 that
  // exceeds the listed paths, and drops the rest.
  BaselineGitState baseline = baseline_git_state_of(full_git_state());
  EXPECT_EQ(serialize_baseline_git_state_text(baseline),
            R"({"is_repo":true,"branch":"main","head":")" + std::string(40, 'a') +
                R"(","status":{"state":"dirty"},"changed_files":["src/a.cpp","b \"q\".txt"],)"
                R"("changed_file_count":350,"changed_files_truncated":true})");
  EXPECT_EQ(serialize_baseline_git_state_text(BaselineGitState{}),
            R"({"is_repo":false,"branch":null,"head":null,"status":{"state":"clean"},"changed_files":[],)"
            R"("changed_file_count":0,"changed_files_truncated":false})");
}

// Holds just the members GitState cannot do without. Its length of 124 characters matters to tests
// that extend it and expect a column.
constexpr std::string_view kMinimalDirty =
    R"({"is_repo":true,"status":{"state":"dirty"},"changed_files":["a.txt"],"changed_file_count":1,"changed_files_truncated":false})";

TEST(RepositoryStateTest, MinimalObjectReadsAsGitStateAndBaseline) {
  auto git = deserialize_git_state(kMinimalDirty);
  ASSERT_TRUE(git) << git.error();
  EXPECT_TRUE(git->is_repo);
  EXPECT_EQ(git->status, GitWorktreeStatus::dirty());
  EXPECT_EQ(git->changed_files, std::vector<std::string>{"a.txt"});
  // Optional members missing from an object read as empty, not as an error.
  EXPECT_FALSE(git->branch || git->head || git->default_branch || git->remote || git->repo_fingerprint ||
               git->repo_fingerprint_version);
  auto baseline = deserialize_baseline_git_state(kMinimalDirty);
  ASSERT_TRUE(baseline) << baseline.error();
  // Reading a baseline directly from the text must give the same result as reading the full state
  // and reducing it, so the two readers have to agree on the shared members.
  EXPECT_EQ(*baseline, baseline_git_state_of(*git));
}

TEST(RepositoryStateTest, GitStateReadingOutcomes) {
  struct Case {
    std::string text;
    std::string expected;  // the error, or "" for success
  };
  // A missing field is reported at the closing brace, so the first row's column 90 is the length
  // of its text; a duplicate is reported at the end of the repeated key. Arrays are stricter than
  // objects about optional members: the 10-element row fails although the element left out could
  // have been null. A twelfth element is reported as trailing characters.
  const Case cases[] = {
      {R"({"is_repo":true,"changed_files":[],"changed_file_count":0,"changed_files_truncated":false})",
       "missing field `status` at line 1 column 90"},
      {R"({"changed_files":[],"changed_file_count":0,"changed_files_truncated":false})",
       "missing field `is_repo` at line 1 column 75"},
      {R"({"is_repo":false,"extra":[1,"x",{"a":[null]},true],"status":{"state":"clean"},"changed_files":[],)"
       R"("changed_file_count":0,"changed_files_truncated":false})",
       ""},
      {R"({"is_repo":false,"branch":"a","branch":"b"})", "duplicate field `branch` at line 1 column 38"},
      {R"({"is_repo":false,"status":{"state":"clean"},"changed_files":[],"changed_file_count":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 86"},
      {R"({"is_repo":false,"status":{"state":"clean"},"changed_files":[],"changed_file_count":2.0})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 87"},
      {R"({"is_repo":null})", "invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"is_repo":false,"changed_files":null})", "invalid type: null, expected a sequence at line 1 column 37"},
      {R"("clean")", "invalid type: string \"clean\", expected struct GitState at line 1 column 7"},
      {R"([false,null,null,null,{"state":"clean"},[],0,false,null,null,null])", ""},
      {R"([false,null,null,null,{"state":"clean"},[],0,false,null,null])",
       "invalid length 10, expected struct GitState with 11 elements at line 1 column 60"},
      {R"([false,null,null,null,{"state":"clean"},[],0,false,null,null,null,1])",
       "trailing characters at line 1 column 67"},
      {std::string(kMinimalDirty) + " x", "trailing characters at line 1 column 126"},
  };
  for (const auto& c : cases) {
    auto read = deserialize_git_state(c.text);
    if (c.expected.empty())
      EXPECT_TRUE(read) << c.text << ": " << read.error();
    else
      EXPECT_EQ(read ? std::string("read") : read.error(), c.expected) << c.text;
  }
}

TEST(RepositoryStateTest, FingerprintVersionTakesNegativesAndNull) {
  // Drops the closing brace so that another member can be appended; the callers add the brace
  // back.
  std::string base(kMinimalDirty.substr(0, kMinimalDirty.size() - 1));
  auto negative = deserialize_git_state(base + R"(,"repo_fingerprint_version":-7})");
  ASSERT_TRUE(negative) << negative.error();
  EXPECT_EQ(negative->repo_fingerprint_version, -7);
  auto null_version = deserialize_git_state(base + R"(,"repo_fingerprint_version":null})");
  ASSERT_TRUE(null_version) << null_version.error();
  EXPECT_FALSE(null_version->repo_fingerprint_version);
  // The number is one more than the largest signed 64-bit value. The base gives 123 characters,
  // the comma, key and colon 28 and the number 19, so its last digit is at column 170.
  EXPECT_EQ(deserialize_git_state(base + R"(,"repo_fingerprint_version":9223372036854775808})").error(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 170");
}

TEST(RepositoryStateTest, WorktreeStatusReadingOutcomes) {
  // A row gives the text, the expected status or nullopt, and the expected error. The state
  // decides how the rest is judged: clean ignores an error member even when it is repeated or a
  // number, while unknown needs exactly one string. Problems with error are therefore reported at
  // the closing brace, as in column 43 for the duplicate, whereas a repeated state fails at its
  // key, column 24. In arrays the state comes first and is not counted, so `["dirty",1]` has
  // length 1 where 0 is expected.
  expect_read_cases<GitWorktreeStatus>(
      {
          {R"({"state":"clean"})", GitWorktreeStatus::clean(), ""},
          {R"({"state":"clean","error":5,"error":6})", GitWorktreeStatus::clean(), ""},
          {R"(["dirty"])", GitWorktreeStatus::dirty(), ""},
          {R"({"error":"E","state":"unknown"})", GitWorktreeStatus::unknown("E"), ""},
          {R"(["unknown","E"])", GitWorktreeStatus::unknown("E"), ""},
          {R"({"state":"unknown"})", std::nullopt, "missing field `error` at line 1 column 19"},
          {R"({"state":"unknown","error":"a","error":"b"})", std::nullopt,
           "duplicate field `error` at line 1 column 43"},
          {R"({"state":"unknown","error":7})", std::nullopt,
           "invalid type: integer `7`, expected a string at line 1 column 29"},
          {R"({"error":"E"})", std::nullopt, "missing field `state` at line 1 column 13"},
          {R"({"state":"clean","state":"dirty"})", std::nullopt, "duplicate field `state` at line 1 column 24"},
          {R"({"state":"Clean"})", std::nullopt,
           "unknown variant `Clean`, expected one of `clean`, `dirty`, `unknown` at line 1 column 16"},
          {R"({"state":1})", std::nullopt,
           "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
          {R"("clean")", std::nullopt,
           "invalid type: string \"clean\", expected internally tagged enum GitWorktreeStatus at line 1 column 7"},
          {R"([])", std::nullopt, "missing field `state` at line 1 column 1"},
          {R"(["dirty",1])", std::nullopt, "invalid length 1, expected 0 elements in sequence at line 1 column 10"},
          {R"(["unknown"])", std::nullopt,
           "invalid length 0, expected struct variant GitWorktreeStatus::Unknown with 1 element at line 1 column 10"},
          {R"(["unknown","a","b"])", std::nullopt,
           "invalid length 2, expected 1 element in sequence at line 1 column 18"},
      },
      deserialize_git_worktree_status);
}

TEST(RepositoryStateTest, WorktreeStatusFromValuesHasNoPosition) {
  // Uses EXPECT_TRUE because the fatal ASSERT macros return without a value and cannot stand in a
  // lambda that returns a string. The texts passed in must parse, since the value is dereferenced
  // next.
  auto read = [](std::string_view text) {
    auto value = parse_json_text(text);
    EXPECT_TRUE(value) << value.error();
    auto status = read_json_value<GitWorktreeStatus>(*value);
    return status ? std::string("read") : status.error();
  };
  EXPECT_EQ(read(R"({"error":"E","state":"unknown"})"), "read");
  EXPECT_EQ(read(R"({"state":"unknown"})"), "missing field `error`");
  EXPECT_EQ(read(R"([])"), "missing field `state`");
  EXPECT_EQ(read(R"(["unknown","a","b"])"), "invalid length 2, expected 1 element in sequence");
}

TEST(RepositoryStateTest, DevStateRequiresEveryFieldAndANestedGitState) {
  std::string git(kNonRepoGitText);
  auto missing_manifests =
      deserialize_dev_state(R"({"observed_at":1,"git":)" + git + R"(,"stack_tags":[],"instruction_refs":[]})");
  EXPECT_EQ(missing_manifests.error(), "missing field `manifests` at line 1 column 298");
  auto nested = deserialize_dev_state(
      R"({"observed_at":1,"git":{"is_repo":false,"status":{"state":"clean"},"changed_file_count":0,)"
      R"("changed_files_truncated":false},"stack_tags":[],"instruction_refs":[],"manifests":[]})");
  // Columns count from the start of the whole text, not of the nested object: 122 is the closing
  // brace of the inner git object.
  EXPECT_EQ(nested.error(), "missing field `changed_files` at line 1 column 122");
  // The array is too short after its first element, so the error stands at that element, column 2,
  // rather than at the bracket.
  EXPECT_EQ(deserialize_dev_state("[1]").error(),
            "invalid length 1, expected struct DevState with 5 elements at line 1 column 2");
}

TEST(RepositoryStateTest, BaselineReadingOutcomes) {
  EXPECT_EQ(deserialize_baseline_git_state(
                R"({"is_repo":true,"status":{"state":"clean"},"changed_files":[],"changed_files_truncated":false})")
                .error(),
            "missing field `changed_file_count` at line 1 column 94");
  // The positional order is is_repo, branch, head, status, changed_files, changed_file_count,
  // changed_files_truncated. The null in third place is thus an absent head.
  auto positional = deserialize_baseline_git_state(R"([true,"main",null,{"state":"dirty"},["x"],1,false])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->branch, "main");
  EXPECT_FALSE(positional->head);
  EXPECT_EQ(deserialize_baseline_git_state(R"([true,"main",null])").error(),
            "invalid length 3, expected struct BaselineGitState with 7 elements at line 1 column 17");
  EXPECT_EQ(deserialize_baseline_git_state("17").error(),
            "invalid type: integer `17`, expected struct BaselineGitState at line 1 column 2");
}

TEST(RepositoryStateTest, CapturedListOfManyChangesStaysAsGiven) {
  GitState git = full_git_state();
  // Replaces only the list, so the count stays 350 and the truncated flag stays true. Reading must
  // return all three as written and not derive the count from the 200 paths.
  git.changed_files.assign(200, "f");
  auto read = deserialize_git_state(serialize_git_state_text(git));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->changed_files.size(), 200u);
  EXPECT_EQ(read->changed_file_count, 350u);
  EXPECT_TRUE(read->changed_files_truncated);
}

}  // namespace
}  // namespace tessarune

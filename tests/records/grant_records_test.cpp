/*
 * Checks the JSON text of grant scopes, session grants and approval requests, which share the
 * scope as a nested tagged object. Keys appear in a fixed order that is not alphabetical, so whole
 * texts are compared. The record types treat absent data differently: a session grant drops the
 * key, while an approval request writes null. A path that is not valid UTF-8 makes the scope fail,
 * and that error comes out unchanged from each enclosing serializer.
 */
#include <gtest/gtest.h>

#include "records/approval_request.h"
#include "records/grant_scope.h"
#include "records/session_grant.h"

namespace tessarune {
namespace {

// The byte 0xFF cannot occur in UTF-8, so this path has no JSON string form. The dot after it ends
// the hex escape.
const std::filesystem::path kInvalidPath = std::string("/work/\xFF.txt");

TEST(GrantScope, TaggedObjects) {
  // The type tag comes first, and a device scope has no path key at all. Backslashes and quotes in
  // paths are escaped as in other JSON strings.
  const std::pair<GrantScope, std::string> cases[] = {
      {GrantScope::device(), R"({"type":"device"})"},
      {GrantScope::filesystem_root("/home/u"), R"({"type":"filesystem_root","path":"/home/u"})"},
      {GrantScope::directory("C:\\work"), R"({"type":"directory","path":"C:\\work"})"},
      {GrantScope::exact_path("/a/\"b\".txt"), R"({"type":"exact_path","path":"/a/\"b\".txt"})"},
  };
  for (const auto& [scope, expected] : cases) {
    auto text = serialize_grant_scope(scope);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, expected);
  }
  EXPECT_EQ(serialize_grant_scope(GrantScope::directory(kInvalidPath)).error(),
            "path contains invalid UTF-8 characters");
}

TEST(SessionGrant, ConstituentsLeftOutWhenAbsentAndWrittenWhenEmpty) {
  SessionGrant grant;
  grant.id = "6f1c2a9e-0000-4000-8000-000000000001";
  grant.capability = Capability::build_context;
  grant.scope = GrantScope::filesystem_root("/w");
  grant.created_at = 1700000000123;
  // Left without its closing brace, so each expectation can add what follows created_at.
  const std::string head =
      R"({"id":"6f1c2a9e-0000-4000-8000-000000000001","capability":"build_context",)"
      R"("scope":{"type":"filesystem_root","path":"/w"},"created_at":1700000000123)";
  EXPECT_EQ(serialize_session_grant(grant).value(), head + "}");
  // An empty list is a value of its own, distinct from no list: it is written as [] instead of
  // losing its key. Code that collapses the two would lose that difference.
  grant.approved_constituents = std::vector<Capability>{};
  EXPECT_EQ(serialize_session_grant(grant).value(), head + R"(,"approved_constituents":[]})");
  grant.approved_constituents = std::vector<Capability>{Capability::list_tasks, Capability::recall_memory};
  EXPECT_EQ(serialize_session_grant(grant).value(),
            head + R"(,"approved_constituents":["list_tasks","recall_memory"]})");
  // The constituents are still set, yet the failing scope decides the outcome: an error and no
  // partial text.
  grant.scope = GrantScope::exact_path(kInvalidPath);
  EXPECT_EQ(serialize_session_grant(grant).error(), "path contains invalid UTF-8 characters");
}

TEST(ApprovalRequest, EveryKeyWrittenAbsentOnesAsNull) {
  // Thirteen members are left unset, from diff_preview to timeout_secs in output order, and each
  // appears as null. All 22 keys are therefore present in either state.
  ApprovalRequest request;
  request.approval_id = "a1";
  request.request_id = "r1";
  request.capability = Capability::list_tasks;
  request.tool_name = "list_tasks";
  request.target = "Tasks";
  request.scope = GrantScope::device();
  request.requester_login = "octo";
  request.created_at = 7;
  EXPECT_EQ(serialize_approval_request(request).value(),
            R"({"approval_id":"a1","request_id":"r1","capability":"list_tasks","tool_name":"list_tasks",)"
            R"("target":"Tasks","scope":{"type":"device"},"requester_login":"octo","diff_preview":null,)"
            R"("added_lines":null,"removed_lines":null,"change_size_bytes":null,"command_line":null,)"
            R"("resolved_binary":null,"binary_sha256":null,"binary_size":null,"binary_mtime":null,)"
            R"("binary_inode":null,"cwd":null,"risk_level":null,"timeout_secs":null,"is_mutation":false,)"
            R"("created_at":7})");

  // The same object is filled in further, so the ids, the login and created_at carry over from
  // above.
  request.capability = Capability::run_command;
  request.tool_name = "run_command";
  request.target = "/w";
  request.scope = GrantScope::directory("/w");
  request.command_line = "git status";
  request.resolved_binary = "/usr/bin/git";
  request.binary_sha256 = "ff";
  // The largest 64-bit unsigned value. It would turn negative in a signed type and be rounded to
  // 18446744073709551616 in a double, so its exact digits show that neither is used on the way.
  request.binary_size = 18446744073709551615u;
  request.binary_mtime = 1;
  request.binary_inode = 2;
  request.cwd = "/w";
  request.risk_level = "low";
  request.timeout_secs = 30;
  request.diff_preview = "+a\n-b";
  request.added_lines = 1;
  request.removed_lines = 1;
  request.change_size_bytes = 2;
  request.is_mutation = true;
  EXPECT_EQ(serialize_approval_request(request).value(),
            R"({"approval_id":"a1","request_id":"r1","capability":"run_command","tool_name":"run_command",)"
            R"("target":"/w","scope":{"type":"directory","path":"/w"},"requester_login":"octo",)"
            R"("diff_preview":"+a\n-b","added_lines":1,"removed_lines":1,"change_size_bytes":2,)"
            R"("command_line":"git status","resolved_binary":"/usr/bin/git","binary_sha256":"ff",)"
            R"("binary_size":18446744073709551615,"binary_mtime":1,"binary_inode":2,"cwd":"/w",)"
            R"("risk_level":"low","timeout_secs":30,"is_mutation":true,"created_at":7})");

  request.scope = GrantScope::directory(kInvalidPath);
  EXPECT_EQ(serialize_approval_request(request).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace tessarune

/*
 * Covers the two kinds of remembered approval: operation grants, kept in an approval registry and
 * looked up by operation id, request id, capability and target, and session grants, which are
 * plain values held in a list. The operation tests pin the time with a ScopedUnixClock and fill a
 * fresh registry, so a lookup depends on its arguments and the pinned time alone. A lookup can
 * itself change the registry by dropping an expired grant, so the order of the steps in a test
 * matters. The session tests build grants, pass them through replacement, serialization or the
 * page-safe copy, and compare what comes out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "permissions/approval_registry.h"
#include "permissions/operation_grants.h"
#include "permissions/page_safe_scope.h"
#include "permissions/session_grants.h"
#include "platform/clock.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using C = Capability;

// The last millisecond still counts: a grant made at 1,000,000 is found at 1,060,000, when it is
// exactly 60,000 ms old, and is gone at 1,060,001.
TEST(OperationGrants, LastSixtySecondsToTheMillisecond) {
  std::int64_t now = 1'000'000;
  // The lambda reads now by reference, so assigning to now moves the clock without installing
  // another one.
  ScopedUnixClock clock([&] { return now; });
  auto registry = create_approval_registry();
  add_operation_grant(*registry, "op-1", "req-1", C::get_device_info, GrantScope::device(), 1'000'000);
  struct Case {
    std::int64_t at;
    bool found;
  };
  // The cases share one registry and must stay in this order: the first and the last ask at the
  // same time and differ because of the lookup between them.
  for (Case c : {Case{1'000'000, true}, Case{1'060'000, true}, Case{1'060'001, false}, Case{1'000'000, false}}) {
    now = c.at;  // the expired grant is removed for good, so going back finds nothing
    EXPECT_EQ(find_operation_grant(*registry, "op-1", "req-1", C::get_device_info, std::nullopt), c.found) << c.at;
  }
}

TEST(OperationGrants, MatchOperationRequestCapabilityAndScope) {
  std::int64_t now = 500;
  ScopedUnixClock clock([&] { return now; });
  auto registry = create_approval_registry();
  add_operation_grant(*registry, "op-1", "req-1", C::read_file, GrantScope::filesystem_root("/no-such-root"), 500);
  struct Case {
    const char* operation;
    const char* request;
    Capability capability;
    std::optional<fs::path> target;
    bool found;
  };
  // Each case after the first spoils one part of the match: the request, the operation, the
  // capability, then the target twice. The last target would reduce to a path inside the root, yet
  // its parent step alone is enough to refuse it.
  const Case cases[] = {
      {"op-1", "req-1", C::read_file, fs::path("/no-such-root/a.txt"), true},
      {"op-1", "req-2", C::read_file, fs::path("/no-such-root/a.txt"), false},
      {"op-2", "req-1", C::read_file, fs::path("/no-such-root/a.txt"), false},
      {"op-1", "req-1", C::stat_file, fs::path("/no-such-root/a.txt"), false},
      {"op-1", "req-1", C::read_file, fs::path("/elsewhere/a.txt"), false},
      {"op-1", "req-1", C::read_file, fs::path("/no-such-root/x/../a.txt"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_operation_grant(*registry, c.operation, c.request, c.capability, c.target), c.found)
        << c.operation << " " << c.request << " " << capability_name(c.capability);
}

TEST(OperationGrants, AddReplacesAndRevokeRemovesByOperation) {
  std::int64_t now = 100'000;
  ScopedUnixClock clock([&] { return now; });
  auto registry = create_approval_registry();
  add_operation_grant(*registry, "op-1", "req-1", C::get_device_info, GrantScope::device(), 30'000);
  // Same operation, request, capability and scope as the grant above, so it takes that grant's
  // place and the registry ends with two entries instead of three. At 100,000 it is 10,000 ms old,
  // while the one it replaces would be 70,000 ms old.
  add_operation_grant(*registry, "op-1", "req-1", C::get_device_info, GrantScope::device(), 90'000);
  add_operation_grant(*registry, "op-2", "req-1", C::get_device_info, GrantScope::device(), 90'000);
  EXPECT_EQ(registry->operation_grants.size(), 2u);
  // The replacement's time counts: 30,000 would have expired at 100,000.
  EXPECT_TRUE(find_operation_grant(*registry, "op-1", "req-1", C::get_device_info, std::nullopt));
  // Revoking goes by the operation id alone. The grant of op-2 matches in all other parts and must
  // survive.
  revoke_operation_grants(*registry, "op-1");
  EXPECT_FALSE(find_operation_grant(*registry, "op-1", "req-1", C::get_device_info, std::nullopt));
  EXPECT_TRUE(find_operation_grant(*registry, "op-2", "req-1", C::get_device_info, std::nullopt));
}

TEST(OperationGrants, AGrantFromTheFutureIsOfAgeZero) {
  ScopedUnixClock clock([] { return std::int64_t{1000}; });
  auto registry = create_approval_registry();
  // The age would be 1,000 minus 500,000, which is negative, as after a clock that was set back.
  // It counts as zero, so the grant holds.
  add_operation_grant(*registry, "op-1", "req-1", C::get_device_info, GrantScope::device(), 500'000);
  EXPECT_TRUE(find_operation_grant(*registry, "op-1", "req-1", C::get_device_info, std::nullopt));
}

TEST(SessionGrants, CreateAndWriteWithOrWithoutConstituents) {
  ScopedUnixClock clock([] { return std::int64_t{42}; });
  SessionGrant plain = create_session_grant(C::get_device_info, GrantScope::device()).value();
  EXPECT_EQ(plain.id.size(), 36u);
  EXPECT_EQ(plain.created_at, 42);
  EXPECT_FALSE(plain.approved_constituents);
  // The whole text is compared, which also fixes the order of the keys. A grant without
  // constituents leaves the key out, whereas an empty list below is written as [], so absent and
  // empty stay distinct for a reader of the JSON.
  EXPECT_EQ(serialize_session_grant(plain).value(),
            "{\"id\":\"" + plain.id + "\",\"capability\":\"get_device_info\",\"scope\":{\"type\":\"device\"},"
            "\"created_at\":42}");

  SessionGrant empty = create_session_grant_with_constituents(C::build_context, GrantScope::device(), {}).value();
  EXPECT_NE(serialize_session_grant(empty).value().find("\"approved_constituents\":[]"), std::string::npos);
  SessionGrant listed =
      create_session_grant_with_constituents(C::build_context, GrantScope::device(), {C::read_file}).value();
  EXPECT_NE(serialize_session_grant(listed).value().find("\"approved_constituents\":[\"read_file\"]"),
            std::string::npos);
  EXPECT_NE(listed.id, empty.id);
}

TEST(SessionGrants, ANewGrantReplacesOneOfTheSameCapabilityAndScope) {
  std::vector<SessionGrant> grants;
  // Ids are given by hand so that the final list shows which grants survived and in what order.
  auto make = [](Capability capability, GrantScope scope, std::string id) {
    SessionGrant grant;
    grant.id = std::move(id);
    grant.capability = capability;
    grant.scope = std::move(scope);
    return grant;
  };
  replace_session_grant(grants, make(C::read_file, GrantScope::filesystem_root("/r"), "first"));
  replace_session_grant(grants, make(C::read_file, GrantScope::filesystem_root("/s"), "other-root"));
  replace_session_grant(grants, make(C::read_file, GrantScope::directory("/r"), "other-kind"));
  replace_session_grant(grants, make(C::stat_file, GrantScope::filesystem_root("/r"), "other-capability"));
  replace_session_grant(grants, make(C::read_file, GrantScope::filesystem_root("/r"), "later"));
  // A trailing separator makes no difference to the scope, so this replaces "other-kind", the
  // directory grant on /r.
  replace_session_grant(grants, make(C::read_file, GrantScope::directory("/r/"), "trailing-separator"));
  std::vector<std::string> ids;
  for (const auto& grant : grants) ids.push_back(grant.id);
  // A replaced grant loses its place and the new one goes to the end: "later" removes "first" and
  // lands behind "other-capability", then "trailing-separator" removes "other-kind" from the
  // middle.
  EXPECT_EQ(ids, (std::vector<std::string>{"other-root", "other-capability", "later", "trailing-separator"}));
}

TEST(SessionGrants, GrantsOnPathsThatAreNoUtf8CanBeShownOnThePage) {
  std::vector<SessionGrant> grants = {create_session_grant(C::read_file, GrantScope::filesystem_root("/r\xFF")).value(),
                                      create_session_grant(C::get_device_info, GrantScope::device()).value()};
  // The byte FF cannot occur in UTF-8, so this grant has no JSON form and the failure comes back
  // in the result.
  EXPECT_FALSE(serialize_session_grant(grants[0]));
  std::vector<SessionGrant> shown = page_safe_session_grants(grants);
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, put in place of the one bad
  // byte. The result keeps the order of the input, so the device grant is still second.
  EXPECT_EQ(shown[0].scope.path.native(), "/r\xEF\xBF\xBD");
  EXPECT_TRUE(serialize_session_grant(shown[0]));
  EXPECT_EQ(shown[1].scope.kind, GrantScopeKind::device);
  EXPECT_EQ(grants[0].scope.path.native(), "/r\xFF");  // the held grant keeps its exact path
}

}  // namespace
}  // namespace tessarune

/*
 * Pins the table of capabilities: their number and order, wire names, labels, default policies,
 * fixed risks and which of them change something. Some tests walk the whole list for rules that
 * hold for every entry, and one compares selected rows field by field. The rest cover parsing,
 * JSON output and the filter that picks the capabilities a permission config wants asked about.
 * Adding, renaming or moving a capability means updating the expectations here.
 */
#include "records/capability.h"

#include <gtest/gtest.h>

#include <set>

#include "records/permission_config.h"

namespace tessarune {
namespace {

TEST(Capability, FortyOneActionsWithUniqueWireNamesInFixedOrder) {
  ASSERT_EQ(all_capabilities().size(), 41u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < all_capabilities().size(); ++i) {
    Capability capability = all_capabilities()[i];
    // The index of a capability is its position in the list, so inserting one in the middle shifts
    // all that follow.
    EXPECT_EQ(capability_index(capability), i);
    // A name used twice would be stored once and leave the set smaller than 41.
    names.insert(capability_name(capability));
    // Parsing must lead back to the same capability, so every name written can also be read.
    EXPECT_EQ(parse_capability(capability_name(capability)), capability);
  }
  EXPECT_EQ(names.size(), 41u);
  EXPECT_EQ(capability_name(all_capabilities().front()), "get_device_info");
  EXPECT_EQ(capability_name(all_capabilities().back()), "get_retention_execution");
}

TEST(Capability, AttributesOfSelectedRows) {
  struct Case {
    Capability capability;
    std::string_view name;
    std::string_view label;
    PermissionPolicy policy;
    // Empty when the capability has no fixed risk class, as for run_command. That is not the same
    // as RiskClass::unknown, which abandon_task has as its fixed class.
    std::optional<RiskClass> risk;
    bool mutation;
  };
  const Case cases[] = {
      {Capability::get_device_info, "get_device_info", "Device Info", PermissionPolicy::allow, RiskClass::routine, false},
      {Capability::stat_file, "stat_file", "File Metadata", PermissionPolicy::allow, RiskClass::routine, false},
      {Capability::create_directory, "create_directory", "Create Directory", PermissionPolicy::ask, RiskClass::routine, true},
      {Capability::write_file, "write_file", "Write Files", PermissionPolicy::ask, RiskClass::routine, true},
      {Capability::run_command, "run_command", "Run Command", PermissionPolicy::ask, std::nullopt, true},
      {Capability::get_workspace_authority, "get_workspace_authority", "Workspace Authority", PermissionPolicy::allow,
       RiskClass::routine, false},
      {Capability::register_workspace, "register_workspace", "Register Workspace", PermissionPolicy::ask,
       RiskClass::high_risk, true},
      {Capability::abandon_task, "abandon_task", "Abandon Task", PermissionPolicy::allow, RiskClass::unknown, false},
      {Capability::forget_memory, "forget_memory", "Forget Memory", PermissionPolicy::ask, RiskClass::high_risk, true},
      {Capability::list_retention_executions, "list_retention_executions", "List Retention Executions",
       PermissionPolicy::allow, RiskClass::routine, false},
      {Capability::execute_retention, "execute_retention", "Execute Retention", PermissionPolicy::ask,
       RiskClass::high_risk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(capability_name(c.capability), c.name);
    EXPECT_EQ(capability_label(c.capability), c.label);
    EXPECT_EQ(default_capability_policy(c.capability), c.policy);
    EXPECT_EQ(fixed_capability_risk(c.capability), c.risk);
    EXPECT_EQ(is_mutation_capability(c.capability), c.mutation);
  }
}

// The eleven mutating actions are exactly the ones that default to ask.
TEST(Capability, AskDefaultsAreExactlyTheMutations) {
  int asks = 0;
  for (Capability capability : all_capabilities()) {
    bool ask = default_capability_policy(capability) == PermissionPolicy::ask;
    // Comparing the two answers checks both directions: a mutation that does not ask fails, and so
    // does a capability that asks without being a mutation.
    EXPECT_EQ(ask, is_mutation_capability(capability)) << capability_name(capability);
    EXPECT_NE(default_capability_policy(capability), PermissionPolicy::deny);
    // The bool adds 1 or 0. The total guards against a change that alters both properties
    // together, which the comparison above would let through.
    asks += ask;
  }
  EXPECT_EQ(asks, 11);
}

// Matching is exact: a different case or a space at either end gives no capability, and nothing is
// trimmed or folded first. The key parser for permission configs is held to the same table, so
// both accept the same names.
TEST(Capability, ParseMatchesWireNamesExactly) {
  const std::pair<std::string_view, std::optional<Capability>> cases[] = {
      {"read_file", Capability::read_file},
      {"Read_file", std::nullopt},
      {"READ_FILE", std::nullopt},
      {"read_file ", std::nullopt},
      {" read_file", std::nullopt},
      {"", std::nullopt},
      {"rollback", std::nullopt},
      {"get_retention_execution", Capability::get_retention_execution},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_capability(text), expected) << "'" << text << "'";
    EXPECT_EQ(parse_permission_config_key(text), expected) << "'" << text << "'";
  }
}

TEST(Capability, RiskClassTexts) {
  EXPECT_EQ(risk_class_text(RiskClass::routine), "routine");
  EXPECT_EQ(risk_class_text(RiskClass::high_risk), "high_risk");
  EXPECT_EQ(risk_class_text(RiskClass::unknown), "unknown");
}

TEST(Capability, WrittenAsWireNameAndListsAsArraysOrNull) {
  JsonTextWriter w;
  w.begin_object();
  write_capability_json_field(w, "capability", Capability::build_context);
  // An empty list and an absent one stay distinct in the output: the first is written as [], the
  // second as null.
  write_optional_capability_list_json_field(w, "some",
                                            std::vector<Capability>{Capability::list_tasks, Capability::recall_memory});
  write_optional_capability_list_json_field(w, "empty", std::vector<Capability>{});
  write_optional_capability_list_json_field(w, "none", std::nullopt);
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"capability":"build_context","some":["list_tasks","recall_memory"],"empty":[],"none":null})");
}

TEST(Capability, FilterAskedKeepsOrderOfAskedOnly) {
  PermissionConfig config = default_permission_config();
  // The two changes move one capability into the asked set and one out of it. Of the four passed
  // below, write_file is now denied and read_file is allowed by default, so list_tasks and
  // run_command remain, in the order they were passed.
  config.set_policy(Capability::list_tasks, PermissionPolicy::ask);
  config.set_policy(Capability::write_file, PermissionPolicy::deny);
  std::vector<Capability> asked = filter_asked_capabilities(
      config, {Capability::write_file, Capability::list_tasks, Capability::read_file, Capability::run_command});
  EXPECT_EQ(asked, (std::vector<Capability>{Capability::list_tasks, Capability::run_command}));
  EXPECT_TRUE(filter_asked_capabilities(config, {}).empty());
}

}  // namespace
}  // namespace tessarune

// The workspace actions end to end, from the test Worker through the headless
// driver's bridge: registering folders inside the Allowed Root (asked by default,
// high risk), registering again through a link, inspecting, listing, reading the
// authority; refusing workspaces that were moved, replaced by a link or re-cloned;
// and a request inside a registered workspace running under its trust policy.

#include "e2e/connected_device.h"
#include "support/git_fixture.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

class WorkspaceActions : public ConnectedDevice {
 protected:
  fs::path root() const { return work_dir() / "root"; }

  // A "command" request; its result envelope, parsed.
  JsonValue command(const std::string& request_id, const std::string& action, JsonValue params) {
    worker().send(command_message(request_id, action, std::move(params)));
    std::optional<WireMessage> result = worker().wait_for_result(request_id);
    EXPECT_TRUE(result) << action;
    return result ? result->json : JsonValue();
  }
  // A request the user is asked about and allows once.
  JsonValue approved_command(const std::string& request_id, const std::string& action, JsonValue params) {
    const std::size_t from = mark();
    worker().send(command_message(request_id, action, std::move(params)));
    std::optional<JsonValue> approval = wait_for_pending_approval(request_id, from);
    EXPECT_TRUE(approval) << action;
    if (approval) respond(*approval, "allow_once");
    std::optional<WireMessage> result = worker().wait_for_result(request_id);
    EXPECT_TRUE(result) << action;
    return result ? result->json : JsonValue();
  }
  void allow(const std::string& capability) {
    ok_of(process_->call("set_permission_policy", {{"capability", capability}, {"policy", "allow"}}));
  }
  // Whether some "bridge-state" so far showed a pending approval of that request.
  bool was_asked(const std::string& request_id) const {
    for (const JsonValue& line : process_->lines()) {
      if (!line.is_object() || line.value("event", "") != "bridge-state") continue;
      for (const JsonValue& pending : line["payload"]["pending_approvals"])
        if (pending.value("request_id", "") == request_id) return true;
    }
    return false;
  }
  static std::string error_text(const JsonValue& envelope) {
    EXPECT_FALSE(envelope.value("ok", true)) << envelope.dump();
    return envelope.value("error", "");
  }
};

TEST_F(WorkspaceActions, RegisterAskedThenInspectListAndAuthority) {
  start_connected();
  const fs::path project = root() / "proj";
  test::GitFixture repo(project);
  repo.write("package.json", R"({"devDependencies":{"typescript":"5"}})");
  repo.write("AGENTS.md", "rules\n");
  repo.commit_all();
  repo.set_origin("https://bot:ghp_e2eSecretToken@github.com/org/proj.git");
  fs::create_directory_symlink(project, root() / "alias");

  // The durable road: asked under the default policy, judged high risk. Its
  // snapshot keeps only the workspace's id.
  std::size_t from = mark();
  worker().send(dispatch_message("op-reg", "req-reg", "register_workspace",
                                 {{"path", project.string()}, {"name", "Project"}}));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-reg", from);
  ASSERT_TRUE(approval);
  EXPECT_EQ((*approval)["target"], project.string());
  respond(*approval, "allow_once");
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-reg");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "completed") << terminal->text;
  EXPECT_EQ(terminal->json["result"]["authorization"]["risk"], "high_risk");
  EXPECT_EQ(terminal->json["result"]["authorization"]["base_policy"], "ask");
  const std::string workspace_id = terminal->json["result"]["result"].value("workspace_id", "");
  EXPECT_TRUE(workspace_id.starts_with("ws_")) << terminal->text;
  std::vector<std::string> seen = activities(events_since(from));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "info: Waiting for approval to register workspace at " + project.string()),
            seen.end());
  EXPECT_EQ(seen.back(), "info: Registered workspace 'Project' at " + project.string());

  // Through the link on the command road: the same workspace, its name kept, the
  // remote without its credentials.
  JsonValue again = approved_command("req-alias", "register_workspace", {{"path", (root() / "alias").string()}});
  const JsonValue& workspace = again["result"];
  EXPECT_EQ(workspace["workspace_id"], workspace_id);
  EXPECT_EQ(workspace["name"], "Project");
  EXPECT_EQ(workspace["canonical_root"], project.string());
  EXPECT_EQ(workspace["repo_kind"], "git");
  EXPECT_EQ(workspace["repo_remote"], "https://github.com/org/proj.git");
  EXPECT_EQ(workspace["stack_tags"], JsonValue({"javascript", "node", "typescript"}));
  EXPECT_EQ(workspace["instruction_refs"], JsonValue({"AGENTS.md"}));
  for (const std::string& line : process_->line_texts()) EXPECT_EQ(line.find("ghp_e2eSecretToken"), std::string::npos);
  for (const WireMessage& message : worker().messages()) EXPECT_EQ(message.text.find("ghp_e2eSecretToken"), std::string::npos);

  // Inspect and list need no approval under the defaults.
  from = mark();
  JsonValue inspected = command("req-inspect", "inspect_workspace", {{"workspace_id", workspace_id}});
  ASSERT_TRUE(inspected.value("ok", false)) << inspected.dump();
  EXPECT_EQ(inspected["result"]["workspace"]["workspace_id"], workspace_id);
  EXPECT_EQ(inspected["result"]["dev_state"]["git"]["branch"], "main");
  EXPECT_EQ(inspected["result"]["dev_state"]["git"]["remote"], "https://github.com/org/proj.git");
  EXPECT_EQ(inspected["result"]["dev_state"]["manifests"], JsonValue({"package.json"}));
  EXPECT_EQ(activities(events_since(from)), std::vector<std::string>{"info: Inspected workspace: Project"});

  fs::create_directories(root() / "plain");
  approved_command("req-plain", "register_workspace", {{"path", (root() / "plain").string()}});
  from = mark();
  JsonValue listed = command("req-list", "list_workspaces", JsonValue::object());
  std::map<std::string, bool> names;
  for (const JsonValue& w : listed["result"]["workspaces"]) names[w["name"]] = w["is_accessible"];
  EXPECT_EQ(names, (std::map<std::string, bool>{{"Project", true}, {"plain", true}}));
  EXPECT_EQ(activities(events_since(from)), std::vector<std::string>{"info: Listed 2 workspaces"});

  worker().send(command_message("req-auth", "get_workspace_authority", JsonValue{{"workspace_id", workspace_id}}));
  std::optional<WireMessage> authority = worker().wait_for_result("req-auth");
  ASSERT_TRUE(authority);
  EXPECT_EQ(authority->text,
            R"({"ok":true,"request_id":"req-auth","result":{"permissions":{"create_directory":"ask",)"
            R"("create_file":"ask","run_command":"ask"},"remote_mutation_allowed":false,"sandbox_scope":"workspace",)"
            R"("trust_mode":"guarded","workspace_id":")" +
                workspace_id + R"(","workspace_name":"Project"},"type":"result"})");
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(WorkspaceActions, MovedReplacedAndReclonedWorkspacesAreRefused) {
  start_connected();
  allow("register_workspace");
  fs::create_directories(root() / "moved");
  fs::create_directories(root() / "swapped");
  test::GitFixture repo(root() / "recloned");
  repo.write("a.txt", "1");
  repo.commit_all();
  std::map<std::string, std::string> ids;
  for (const std::string name : {"moved", "swapped", "recloned"}) {
    JsonValue registered = command("req-" + name, "register_workspace", {{"path", (root() / name).string()}});
    ASSERT_TRUE(registered.value("ok", false)) << registered.dump();
    ids[name] = registered["result"]["workspace_id"];
  }

  fs::rename(root() / "moved", root() / "moved-away");
  fs::create_directories(root() / "elsewhere");
  fs::remove(root() / "swapped");
  fs::create_directory_symlink(root() / "elsewhere", root() / "swapped");
  fs::remove_all(root() / "recloned");
  test::GitFixture other(root() / "recloned");
  other.write("b.txt", "another project");
  other.commit_all();

  const std::string moved = (root() / "moved").string();
  const std::string swapped = (root() / "swapped").string();
  const std::string recloned = (root() / "recloned").string();
  // The page's command judges against the Allowed Roots. An agent's request about
  // the workspace runs fail-closed, confined to a root that no longer resolves, and
  // is told so on either road.
  const std::string moved_away = "WORKSPACE_NOT_ACCESSIBLE: PATH_NOT_FOUND: Workspace path '" + moved +
                                 "' cannot be resolved: No such file or directory (os error 2)";
  EXPECT_EQ(error_of(process_->call("set_workspace_trust_policy", {{"workspaceId", ids["moved"]},
                                                                   {"mode", "full_access"},
                                                                   {"sandboxScope", "workspace"}})),
            moved_away);
  const std::size_t from = mark();
  EXPECT_EQ(error_text(command("req-i1", "inspect_workspace", {{"path_or_workspace_id", ids["moved"]}})), moved_away);
  const std::vector<std::string> seen = activities(events_since(from));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.front().starts_with("error: TRUST_POLICY_FAIL_CLOSED: SCOPE_CONFIG_INVALID: ")) << seen.front();
  const std::pair<std::string, JsonValue> in_moved[] = {
      {"start_task", {{"workspace_id", ids["moved"]}, {"title", "t"}, {"objective", "o"}}},
      {"list_tasks", {{"workspace_id", ids["moved"]}}},
      {"build_context", {{"workspace_id", ids["moved"]}}},
  };
  for (const auto& [action, params] : in_moved) {
    EXPECT_EQ(error_text(command("req-c-" + action, action, params)), moved_away) << action;
    worker().send(dispatch_message("op-" + action, "req-o-" + action, action, params));
    std::optional<WireMessage> terminal = worker().wait_for_terminal("op-" + action);
    ASSERT_TRUE(terminal) << action;
    EXPECT_EQ(terminal->json["state"], "failed") << terminal->text;
    EXPECT_EQ(terminal->json["result"].value("error", ""), moved_away) << action;
  }
  EXPECT_EQ(error_text(command("req-i2", "get_workspace_authority", {{"workspace_id", ids["swapped"]}})),
            "WORKSPACE_NOT_ACCESSIBLE: WORKSPACE_PATH_MUTATED: Stored workspace root '" + swapped +
                "' now resolves to '" + (root() / "elsewhere").string() + "' (symlink substitution detected)");
  const std::string identity = "REPO_IDENTITY_CHANGED: Repository at '" + recloned +
                               "' does not match registered repository fingerprint";
  EXPECT_EQ(error_text(command("req-i3", "inspect_workspace", {{"path", recloned}})), identity);
  EXPECT_EQ(error_text(command("req-r3", "register_workspace", {{"path", recloned}})), identity);

  JsonValue listed = command("req-list", "list_workspaces", JsonValue::object());
  std::map<std::string, bool> accessible;
  for (const JsonValue& w : listed["result"]["workspaces"]) accessible[w["workspace_id"]] = w["is_accessible"];
  EXPECT_EQ(accessible, (std::map<std::string, bool>{
                            {ids["moved"], false}, {ids["swapped"], false}, {ids["recloned"], true}}));
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(WorkspaceActions, ARequestInsideAWorkspaceRunsUnderItsTrustPolicy) {
  start_connected();
  fs::create_directories(root() / "trusted" / "sub");
  JsonValue registered = approved_command("req-reg", "register_workspace", {{"path", (root() / "trusted").string()}});
  const std::string workspace_id = registered["result"]["workspace_id"];

  JsonValue entry = ok_of(process_->call("set_workspace_trust_policy", {{"workspaceId", workspace_id},
                                                                          {"mode", "full_access"},
                                                                          {"sandboxScope", "workspace"}}));
  EXPECT_EQ(entry["mode"], "full_access");
  JsonValue policies = ok_of(process_->call("list_workspace_trust_policies"));
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(policies[0]["workspace_id"], workspace_id);

  // Inside the workspace: full access, so registering needs no approval.
  const std::size_t from = mark();
  worker().send(dispatch_message("op-in", "req-in", "register_workspace",
                                 {{"path", (root() / "trusted" / "sub").string()}}));
  std::optional<WireMessage> inside = worker().wait_for_terminal("op-in");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->json["state"], "completed");
  EXPECT_EQ(inside->json["result"]["authorization"].dump(),
            R"({"base_policy":"ask","decision":"allowed","risk":"high_risk","source":"full_access",)"
            R"("trust_mode":"full_access"})");
  EXPECT_FALSE(was_asked("req-in"));

  // Outside any workspace the request is guarded again and the user is asked.
  fs::create_directories(root() / "outside");
  worker().send(dispatch_message("op-out", "req-out", "register_workspace", {{"path", (root() / "outside").string()}}));
  std::optional<JsonValue> asked = wait_for_pending_approval("req-out", from);
  ASSERT_TRUE(asked);
  respond(*asked, "deny");
  std::optional<WireMessage> outside = worker().wait_for_terminal("op-out");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->json["state"], "denied");
  EXPECT_EQ(outside->json["result"]["authorization"]["trust_mode"], "guarded");
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing

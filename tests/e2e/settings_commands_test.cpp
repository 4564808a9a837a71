// The settings commands end to end: what they answer, and what the settings file
// holds afterwards.

#include "e2e/e2e_support.h"

namespace tessarune::testing {
namespace {

// Sends settings commands to a running headless driver and checks each JSON answer against what
// the settings file then holds. A test starts its driver, passes every answer through ok_of or
// error_of, and ends with finish(), which must give status 0. Reading the file or the output lines
// after finish() also catches what the driver wrote while ending. Refused commands are checked as
// closely as accepted ones, since they must leave the stored settings as they were.
class SettingsCommands : public HeadlessTest {};

// Returns the answer unopened, so the same helper serves saves that must succeed and saves that
// must be refused.
JsonValue save(HeadlessProcess& headless, const std::string& url, const std::string& name) {
  return headless.call("save_settings", {{"workerUrl", url}, {"deviceName", name}});
}

TEST_F(SettingsCommands, SaveSettingsTrimsAndChecksTheWorkerUrl) {
  HeadlessProcess& headless = start();
  // Blanks (a no-break space among them) and every trailing slash go; the rest stays as typed.
  JsonValue state = ok_of(save(headless, "\xC2\xA0 HTTPS://Worker.Example/Prefix?q=1// ", "  My PC\t"));
  // With the outer blanks gone the text ends in "?q=1//", and both slashes go although they belong
  // to the query. The upper case of scheme and host stays.
  EXPECT_EQ(state["config"]["worker_url"], "HTTPS://Worker.Example/Prefix?q=1");
  EXPECT_EQ(state["config"]["device_name"], "My PC");
  JsonValue file = settings_file();
  EXPECT_EQ(file["worker_url"], "HTTPS://Worker.Example/Prefix?q=1");
  EXPECT_EQ(file["device_name"], "My PC");
  // The whole text is kept, so that the comparison at the end notices any rewrite by a refused
  // save.
  const std::string saved = test::read_text(settings_path());

  struct Case {
    std::string url;
    std::string name;
    std::string error;
  };
  // A text without a scheme is invalid, not a wrong scheme. " // " trims down to nothing and so
  // fails like the empty URL. The last row has a good URL, which leaves the blank name as the only
  // reason to refuse.
  const std::vector<Case> refused = {
      {"ftp://worker.example", "pc", "Worker URL must use http or https"},
      {"worker.example", "pc", "Worker URL is invalid"},
      {"", "pc", "Worker URL is invalid"},
      {" // ", "pc", "Worker URL is invalid"},
      {"https://worker.example", " \t ", "Device name is required"},
  };
  for (const Case& c : refused) EXPECT_EQ(error_of(save(headless, c.url, c.name)), c.error) << c.url;
  EXPECT_EQ(headless.finish(), 0);
  EXPECT_EQ(test::read_text(settings_path()), saved);
}

TEST_F(SettingsCommands, AllowedRootsAreStoredResolvedAndOnce) {
  std::filesystem::create_directories(work_dir() / "project" / "inner");
  test::write_text(work_dir() / "notes.txt", "x");
  std::filesystem::create_directory_symlink(work_dir() / "project", work_dir() / "link");
  // The one spelling that every accepted path below must be stored as. It can only match a
  // resolved path if work_dir() itself holds no symbolic link.
  const std::string project = (work_dir() / "project").string();
  HeadlessProcess& headless = start();

  // The file exists and resolves, so it gets a different error from a path that leads nowhere.
  EXPECT_EQ(error_of(headless.call("add_allowed_root", {{"path", (work_dir() / "notes.txt").string()}})),
            "Allowed Root must be a directory");
  // The empty path is refused like a missing folder and not taken for the current folder.
  for (const std::string& path : {(work_dir() / "missing").string(), std::string()})
    EXPECT_EQ(error_of(headless.call("add_allowed_root", {{"path", path}})),
              "Folder does not exist or cannot be resolved");

  ok_of(headless.call("add_allowed_root", {{"path", project}}));
  ok_of(headless.call("add_allowed_root", {{"path", "project"}}));  // relative to the current folder
  ok_of(headless.call("add_allowed_root", {{"path", "./project/inner/../"}}));
  // The fourth spelling of the same folder, by way of the link. A duplicate from any of the four
  // calls would still be in this last state, so one check is enough.
  JsonValue state = ok_of(headless.call("add_allowed_root", {{"path", (work_dir() / "link").string()}}));
  EXPECT_EQ(state["config"]["allowed_roots"], JsonValue::array({project}));
  EXPECT_EQ(settings_file()["allowed_roots"], JsonValue::array({project}));

  // Removal compares the text exactly and answers the state either way.
  std::string other_case = project;
  // Turns "project" into "projecT", which differs from the stored text in case alone.
  other_case.back() = 'T';
  state = ok_of(headless.call("remove_allowed_root", {{"path", other_case}}));
  EXPECT_EQ(state["config"]["allowed_roots"], JsonValue::array({project}));
  // Adding resolves a trailing slash away, but removal does not, so this text matches no entry.
  state = ok_of(headless.call("remove_allowed_root", {{"path", project + "/"}}));
  EXPECT_EQ(state["config"]["allowed_roots"], JsonValue::array({project}));
  state = ok_of(headless.call("remove_allowed_root", {{"path", project}}));
  EXPECT_EQ(state["config"]["allowed_roots"], JsonValue::array());
  EXPECT_EQ(headless.finish(), 0);
  EXPECT_EQ(settings_file()["allowed_roots"], JsonValue::array());
}

TEST_F(SettingsCommands, PermissionPoliciesAreCheckedCapabilityFirst) {
  HeadlessProcess& headless = start();
  // Captures the driver by reference and leaves the answer unopened for the caller to judge.
  auto set = [&](const std::string& capability, const std::string& policy) {
    return headless.call("set_permission_policy", {{"capability", capability}, {"policy", policy}});
  };
  // The first two calls are stopped at the capability. The next two name a known one and get as
  // far as the policy. Case and blanks count in both.
  EXPECT_EQ(error_of(set("read_files", "always")), "Unknown capability 'read_files'");
  EXPECT_EQ(error_of(set("Read_File", "deny")), "Unknown capability 'Read_File'");
  EXPECT_EQ(error_of(set("read_file", "Allow")), "Invalid policy 'Allow'");
  EXPECT_EQ(error_of(set("read_file", " deny")), "Invalid policy ' deny'");
  // Neither the start of the driver nor the four refusals has left any settings to read.
  EXPECT_TRUE(settings_file().is_null());

  JsonValue state = ok_of(set("read_file", "deny"));
  EXPECT_EQ(state["config"]["permissions"]["read_file"], "deny");
  EXPECT_EQ(headless.finish(), 0);
  EXPECT_EQ(settings_file()["permissions"]["read_file"], "deny");
}

TEST_F(SettingsCommands, GrantsAndRollbackWithNothingToChange) {
  HeadlessProcess& headless = start();
  // An unknown grant is no error, and the page still gets the state, before the answer.
  std::uint64_t revoke = headless.send("revoke_session_grant", {{"grantId", "no-such-grant"}});
  JsonValue answer = headless.wait_for_answer(revoke);
  EXPECT_EQ(ok_of(answer)["session_grants"], JsonValue::array());
  std::uint64_t revoke_all = headless.send("revoke_all_session_grants");
  ok_of(headless.wait_for_answer(revoke_all));
  EXPECT_EQ(error_of(headless.call("rollback_change", {{"changeId", "chg_unknown"}})),
            "CHANGE_NOT_FOUND: Change record not found");
  // The lines are read only after the driver has ended, so a late event would be counted too.
  EXPECT_EQ(headless.finish(), 0);

  std::vector<JsonValue> lines = headless.lines();
  // Two lines for each revoke, the state event and then the answer, and one for the rollback: 2 +
  // 2 + 1 = 5.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["event"], "bridge-state");
  EXPECT_EQ(lines[0]["payload"]["connection_state"], "disconnected");
  EXPECT_EQ(lines[1]["id"], revoke);
  EXPECT_EQ(lines[2]["event"], "bridge-state");
  EXPECT_EQ(lines[3]["id"], revoke_all);
  EXPECT_TRUE(lines[4].contains("error"));  // the rollback sent no event
}

}  // namespace
}  // namespace tessarune::testing

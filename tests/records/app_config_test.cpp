/*
 * Checks how the settings record is written, indented and compact, and how it is read back,
 * including the exact error texts with line and column. The write tests compare with golden files
 * or literal text, and the read tests write the parsed record out again so that each outcome is a
 * single string. Default permissions are shortened to a marker, which keeps the expected texts
 * readable. The last tests cover the defaults a new record starts with.
 */
#include "records/app_config.h"

#include <gtest/gtest.h>

#include "record_test_helpers.h"
#include "records/default_settings.h"

namespace tessarune {
namespace {

// Used to shorten texts, and also cut up in ReadingCases to supply the unchanged tail of an
// expected map.
const std::string kDefaultPermissions = serialize_permission_config(default_permission_config());

// The compact text with the default policy map shortened to "<default>".
std::string compact_with_short_permissions(const AppConfig& config) {
  // A map that differs from the default in any entry is not found, so it stays in the text in
  // full. That is how a row shows changed permissions.
  std::string text = serialize_app_config(config);
  if (auto at = text.find(kDefaultPermissions); at != std::string::npos)
    text.replace(at, kDefaultPermissions.size(), "<default>");
  return text;
}

AppConfig changed_settings() {
  // The host name given here has no effect on the result, since device_name is overwritten below.
  AppConfig config = make_default_app_config("ignored", "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  config.worker_url = "https://worker.example.com/base";
  // Non-ASCII letters, double quotes, a tab and, in the roots, backslashes make the writer show
  // both what it escapes and what it passes through.
  config.device_name = "\xC3\x85sa's \"laptop\"\tpro";
  config.allowed_roots = {"C:\\Users\\asa\\work", "/home/asa/projects/\xC3\xB8"};
  config.github_login = "octocat";
  config.permissions.set_policy(Capability::read_file, PermissionPolicy::ask);
  config.permissions.set_policy(Capability::run_command, PermissionPolicy::deny);
  config.permissions.set_policy(Capability::get_retention_execution, PermissionPolicy::deny);
  config.permissions.set_policy(Capability::write_file, PermissionPolicy::allow);
  return config;
}

TEST(AppConfig, GoldenSettingsFilesAreWrittenAndReadBackUnchanged) {
  const std::pair<AppConfig, std::string> cases[] = {
      {make_default_app_config("build-host", "0f8fad5b-d9cb-469f-a165-70867728950e"), "config_default.json"},
      {changed_settings(), "config_changed.json"},
  };
  for (const auto& [config, file] : cases) {
    SCOPED_TRACE(file);
    std::string golden = test::read_source_file("tests/records/golden/" + file);
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(serialize_app_config_pretty(config), golden);
    auto read = deserialize_app_config(golden);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, config);
    // Writing the parsed record again must give the same bytes, so reading neither drops nor
    // alters anything the file holds.
    EXPECT_EQ(serialize_app_config_pretty(*read), golden);
    // The compact form carries the same record.
    auto from_compact = deserialize_app_config(serialize_app_config(config));
    ASSERT_TRUE(from_compact) << from_compact.error();
    EXPECT_EQ(*from_compact, config);
  }
}

TEST(AppConfig, CompactForm) {
  AppConfig config = changed_settings();
  config.permissions = default_permission_config();
  // The expected text switches between raw and ordinary literals because \x escapes do not work in
  // raw ones.
  EXPECT_EQ(compact_with_short_permissions(config),
            R"({"worker_url":"https://worker.example.com/base","device_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7",)"
            "\"device_name\":\"\xC3\x85sa's \\\"laptop\\\"\\tpro\","
            R"("allowed_roots":["C:\\Users\\asa\\work","/home/asa/projects/)"
            "\xC3\xB8"
            R"("],"github_login":"octocat","permissions":<default>})");
  // An empty list and a missing login are still written, as [] and null; the fields are not left
  // out.
  config.allowed_roots.clear();
  config.github_login.reset();
  EXPECT_EQ(compact_with_short_permissions(config),
            R"({"worker_url":"https://worker.example.com/base","device_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7",)"
            "\"device_name\":\"\xC3\x85sa's \\\"laptop\\\"\\tpro\","
            R"("allowed_roots":[],"github_login":null,"permissions":<default>})");
}

TEST(AppConfig, IndentedAllowedRootsLines) {
  AppConfig config = make_default_app_config("h", "d");
  // An empty list stays on one line, while a filled one puts each element on a line of its own.
  EXPECT_NE(serialize_app_config_pretty(config).find("\n  \"allowed_roots\": [],\n"), std::string::npos);
  config.allowed_roots = {"/a", "/b"};
  EXPECT_NE(serialize_app_config_pretty(config).find("\n  \"allowed_roots\": [\n    \"/a\",\n    \"/b\"\n  ],\n"),
            std::string::npos);
}

// Two input forms are accepted: an object with named fields, and an array with the fields in their
// fixed order. In an object, github_login and permissions may be missing and unknown fields are
// ignored. In an array only permissions may be missing, so five elements are read and four are
// refused. When several fields are missing, the error names the first in field order: with only
// allowed_roots present that is worker_url.
TEST(AppConfig, ReadingCases) {
  // The closing brace is left off so that rows can append fields. The text is 70 characters long,
  // which helps when checking columns: in head + "} x" the brace is column 71, the space 72 and
  // the offending x 73.
  const std::string head = R"({"worker_url":"u","device_id":"d","device_name":"n","allowed_roots":[])";
  const std::string signed_out = R"(ok: {"worker_url":"u","device_id":"d","device_name":"n","allowed_roots":[],)"
                                 R"("github_login":null,"permissions":<default>})";
  // A permission map may be partial: entries it does not name keep their defaults, and ["deny"]
  // sets just the first one. The expected text for those rows is spelled out up to the changed
  // entry and then continues with the default map from the next key on; the added "}" closes the
  // record. A type error points at the last character of the offending value: in head +
  // ,"permissions":null} the null fills columns 86 to 89, so 89 is reported. A duplicate field is
  // reported at the closing quote of its second name.
  const std::pair<std::string, std::string> cases[] = {
      {head + "}", signed_out},
      {" \r\n\t" + head + "}\n", signed_out},
      {head + R"(,"github_login":null})", signed_out},
      {head + R"(,"github_login":"me","unknown":{"a":[true]}})",
       R"(ok: {"worker_url":"u","device_id":"d","device_name":"n","allowed_roots":[],)"
       R"("github_login":"me","permissions":<default>})"},
      // Content is not checked.
      {R"({"worker_url":"not a url","device_id":"","device_name":"","allowed_roots":["",""]})",
       R"(ok: {"worker_url":"not a url","device_id":"","device_name":"","allowed_roots":["",""],)"
       R"("github_login":null,"permissions":<default>})"},
      {head + R"(,"permissions":{"run_command":"deny"}})",
       R"(ok: {"worker_url":"u","device_id":"d","device_name":"n","allowed_roots":[],"github_login":null,)"
       R"("permissions":{"get_device_info":"allow","list_directory":"allow","search_files":"allow",)"
       R"("stat_file":"allow","read_file":"allow","create_directory":"ask","create_file":"ask","patch_file":"ask",)"
       R"("write_file":"ask","run_command":"deny",)" +
           kDefaultPermissions.substr(kDefaultPermissions.find("\"list_workspaces\"")) + "}"},
      {R"(["u","d","n",[],null])", signed_out},
      {R"(["u","d","n",[],"me",["deny"]])",
       R"(ok: {"worker_url":"u","device_id":"d","device_name":"n","allowed_roots":[],"github_login":"me",)"
       R"("permissions":{"get_device_info":"deny",)" +
           kDefaultPermissions.substr(kDefaultPermissions.find("\"list_directory\"")) + "}"},
      {R"(["u","d","n",[]])", "error: invalid length 4, expected struct AppConfig with 6 elements at line 1 column 15"},
      {R"(["u","d","n",[],null,{},1])", "error: trailing characters at line 1 column 25"},
      {R"({"worker_url":"u","device_name":"n","allowed_roots":[],"github_login":null,"permissions":{}})",
       "error: missing field `device_id` at line 1 column 92"},
      {R"({"allowed_roots":[]})", "error: missing field `worker_url` at line 1 column 20"},
      {head + R"(,"permissions":null})",
       "error: invalid type: null, expected struct PermissionConfig at line 1 column 89"},
      {head + R"(,"permissions":{"read_file":"Ask"}})",
       "error: unknown variant `Ask`, expected one of `allow`, `ask`, `deny` at line 1 column 103"},
      {head + R"(,"github_login":"a","github_login":"b"})",
       "error: duplicate field `github_login` at line 1 column 104"},
      {R"({"worker_url":"u","device_id":"d","device_name":5,"allowed_roots":[]})",
       "error: invalid type: integer `5`, expected a string at line 1 column 49"},
      {R"({"worker_url":"u","device_id":"d","device_name":"n","allowed_roots":null})",
       "error: invalid type: null, expected a sequence at line 1 column 72"},
      {R"({"worker_url":"u","device_id":"d","device_name":"n","allowed_roots":[1]})",
       "error: invalid type: integer `1`, expected a string at line 1 column 70"},
      {head + R"(,"github_login":false})", "error: invalid type: boolean `false`, expected a string at line 1 column 91"},
      {"42", "error: invalid type: integer `42`, expected struct AppConfig at line 1 column 2"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {head + "} x", "error: trailing characters at line 1 column 73"},
      {head + ",\n\"device_id\":\"e\"}", "error: duplicate field `device_id` at line 2 column 11"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(test::read_outcome(deserialize_app_config(text), compact_with_short_permissions), expected) << text;
}

// The fallback name is used when the host name is absent, empty, not valid UTF-8 or made up of
// white space only, Unicode spaces included. Any other name is kept exactly as it is, with its
// leading and trailing spaces, so the white space test decides only between the name and the
// fallback and does not trim.
TEST(DefaultSettings, DeviceNameFromHostName) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "My computer"},
      {"", "My computer"},
      {"   ", "My computer"},
      {"\t\n\r\v\f", "My computer"},
      {"\xE3\x80\x80\xC2\xA0\xE2\x80\xA8", "My computer"},  // ideographic space, no-break space, line separator
      {"\xFF\xFE", "My computer"},                          // not UTF-8
      {"host\xC3", "My computer"},                          // truncated sequence
      {"build-host", "build-host"},
      {"host ", "host "},
      {" host", " host"},
      {"h\xC3\xB6st", "h\xC3\xB6st"},
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},  // zero width space is no white space
  };
  for (const auto& [host, expected] : cases)
    EXPECT_EQ(device_name_from_host_name(host), expected) << host.value_or("<none>");
}

TEST(DefaultSettings, DefaultRecord) {
  // No host name is passed, so this also shows the fallback reaching the record, while the given
  // id is stored unchanged.
  AppConfig config = make_default_app_config(std::nullopt, "id-1");
  EXPECT_EQ(config.worker_url, kDefaultWorkerUrl);
  EXPECT_EQ(config.device_id, "id-1");
  EXPECT_EQ(config.device_name, "My computer");
  EXPECT_TRUE(config.allowed_roots.empty());
  EXPECT_FALSE(config.github_login);
  EXPECT_EQ(config.permissions, default_permission_config());
}

}  // namespace
}  // namespace tessarune

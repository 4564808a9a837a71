#pragma once
// A connected device whose agent runs programs under run_command "allow", started as
// the test's own user or as an ordinary user (see ordinary_user.h), for the tests of
// what a program the agent runs can reach. The programs are Python scripts written
// into the Allowed Root; a probe prints one JSON object of what it found.

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/connected_device.h"
#include "e2e/ordinary_user.h"
#include "execution/execution_test_support.h"
#include "records/json/record_reader.h"
#include "support/trusted_stand_ins.h"

namespace tessarune::testing {

enum class RunAs { test_user, ordinary_user };

inline std::string run_as_name(const ::testing::TestParamInfo<RunAs>& info) {
  return info.param == RunAs::test_user ? "AsTheTestsUser" : "AsAnOrdinaryUser";
}

// The start of every probe: `out` collects the findings, read() and write() answer
// what a file gave or "error: <exception>", and the findings are printed at the end.
inline const std::string kProbePrelude = R"(import json, os, socket, sys
out = {}
def read(path):
    try:
        with open(path) as f:
            return f.read()
    except Exception as e:
        return "error: " + type(e).__name__
def write(path):
    try:
        with open(path, "w") as f:
            f.write("written by the run\n")
        return "written"
    except Exception as e:
        return "error: " + type(e).__name__
import atexit
atexit.register(lambda: print(json.dumps(out, sort_keys=True)))
)";

class SandboxedRuns : public ConnectedDevice {
 protected:
  // Starts the connected device as `who` with run_command "allow"; skips the test
  // when it cannot start as the ordinary user.
  void start_as(RunAs who, std::map<std::string, std::optional<std::string>> env = {}) {
    as_ordinary_user_ = who == RunAs::ordinary_user;
    if (as_ordinary_user_) {
      if (!can_start_as_ordinary_user()) GTEST_SKIP() << "only root can start the driver as another user";
      // A runtime folder the test chose stays.
      for (auto& [name, value] : ordinary_user_env(home(), scratch_.path() / "runtime")) env.try_emplace(name, value);
      launcher_ = ordinary_user_launcher();
      driver_ = driver_for_ordinary_user(drivers_.path());
      hand_to_ordinary_user(scratch_.path());
    }
    if (stand_ins_) launcher_ = stand_in_launcher(stand_ins_->folder(), launcher_);
    start_connected(std::move(env));
    set_capability_policy("run_command", "allow");
    give_to_user();
  }

  std::filesystem::path root() const { return std::filesystem::canonical(work_dir() / "root"); }

  // What the test made is the driver's user's own, as the files of a user would be.
  void give_to_user() const {
    if (as_ordinary_user_) hand_to_ordinary_user(scratch_.path());
  }

  // Writes the file (folders made as needed) and gives it to the driver's user.
  void write_file(const std::filesystem::path& path, const std::string& content) const {
    test::write_text(path, content);
    give_to_user();
  }
  // A repository at `repo` whose origin is on GitHub, for an authenticated fetch.
  std::filesystem::path github_repository(const std::filesystem::path& repo) const {
    write_file(repo / ".git/HEAD", "ref: refs/heads/main\n");
    write_file(repo / ".git/config",
               "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://github.com/octo/hello.git\n");
    std::filesystem::create_directories(repo / ".git/objects");
    std::filesystem::create_directories(repo / ".git/refs/heads");
    give_to_user();
    return repo;
  }
  // A probe script in `folder` (the root by default): the prelude, then `body`.
  std::filesystem::path probe(const std::string& name, const std::string& body,
                              std::optional<std::filesystem::path> folder = std::nullopt) const {
    const std::filesystem::path path = folder.value_or(root()) / name;
    write_file(path, kProbePrelude + body + "\n");
    return path;
  }

  static JsonValue params(const std::string& command, std::vector<std::string> args, const std::filesystem::path& cwd) {
    return {{"command", command}, {"args", std::move(args)}, {"cwd", cwd.string()}};
  }
  // The envelope of a run_command on the command road (null when none came).
  JsonValue run_command(const std::string& command, std::vector<std::string> args, const std::filesystem::path& cwd) {
    const std::string request_id = next_request_id();
    worker().send(command_message(request_id, "run_command", params(command, std::move(args), cwd)));
    std::optional<WireMessage> answer = worker().wait_for_result(request_id, 120s);
    EXPECT_TRUE(answer) << command;
    return answer ? answer->json : JsonValue();
  }
  // The result of a run that must have run (whatever its exit code).
  JsonValue ran(const std::string& command, std::vector<std::string> args, const std::filesystem::path& cwd) {
    const JsonValue envelope = run_command(command, std::move(args), cwd);
    EXPECT_EQ(envelope.value("ok", false), true) << envelope.dump();
    return envelope.value("result", JsonValue::object());
  }
  // The findings a probe printed (an empty object when it printed none).
  JsonValue findings(const std::filesystem::path& script, std::vector<std::string> args = {}) {
    args.insert(args.begin(), script.string());
    const JsonValue result = ran("/usr/bin/python3", std::move(args), script.parent_path());
    EXPECT_EQ(result.value("exit_code", JsonValue()), 0) << result.dump();
    JsonValue found = parse_json_text(result.value("stdout", "")).value_or(JsonValue::object());
    EXPECT_TRUE(found.is_object() && !found.empty()) << result.dump();
    return found.is_object() ? found : JsonValue::object();
  }

  // The findings for a failure message: each value's start only.
  static std::string summary(const JsonValue& found) {
    std::string text;
    for (const auto& [key, value] : found.items()) {
      const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
      text += key + "=" + shown.substr(0, 60) + (shown.size() > 60 ? "..." : "") + "; ";
    }
    return text;
  }

  static std::string python_text(const std::filesystem::path& path) { return encode_json_string(path.string()); }

  // Stand-ins for the system's git and gh (support/trusted_stand_ins.h), shown to the
  // driver when they are made before the start (they must not lie in the scratch
  // folder, which is handed to the ordinary user).
  void make_stand_ins() {
    if (std::optional<std::string> why = stand_ins_unavailable()) GTEST_SKIP() << *why;
    stand_ins_.emplace(test::program_scratch_base());
  }

  bool as_ordinary_user_ = false;
  std::optional<StandInPrograms> stand_ins_;
  // Where the ordinary user's copy of the driver goes when it needs one.
  test::BuildScratchDir drivers_;
};

}  // namespace tessarune::testing

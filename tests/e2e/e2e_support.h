#pragma once
// End-to-end tests of the page commands: each test starts build/tessarune-headless
// with HOME and XDG_CONFIG_HOME in a scratch folder. The bridge token lives in the
// Secret Service, so these tests run inside tests/support/with-keyring.sh (a private
// session bus with a fresh gnome-keyring); anywhere else they are skipped, so that
// a developer's own keyring is never touched.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "records/json/record_reader.h"
#include "support/headless_process.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"

namespace tessarune::testing {

inline bool in_private_secret_service() {
  const char* flag = std::getenv("TESSARUNE_PRIVATE_SECRET_SERVICE");
  return flag != nullptr && std::string(flag) == "1";
}

// The answer's result; fails the test for an error answer.
inline JsonValue ok_of(const JsonValue& answer) {
  EXPECT_TRUE(answer.is_object() && answer.contains("ok")) << answer.dump();
  return answer.is_object() && answer.contains("ok") ? answer["ok"] : JsonValue();
}

// The answer's error text; fails the test for a result.
inline std::string error_of(const JsonValue& answer) {
  EXPECT_TRUE(answer.is_object() && answer.contains("error") && answer["error"].is_string()) << answer.dump();
  return answer.is_object() && answer.contains("error") && answer["error"].is_string()
             ? answer["error"].get<std::string>()
             : std::string();
}

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_private_secret_service())
      GTEST_SKIP() << "runs only inside tests/support/with-keyring.sh (ctest runs it there)";
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(work_dir());
  }

  std::filesystem::path home() const { return home_; }
  std::filesystem::path config_dir() const { return home() / ".config"; }
  std::filesystem::path product_dir() const { return config_dir() / "tessarune"; }
  std::filesystem::path settings_path() const { return product_dir() / "config.json"; }
  // The child's current folder, where folders for the Allowed Roots are made.
  std::filesystem::path work_dir() const { return scratch_.path() / "work"; }

  // The user's folders, the given variables, and the child's current folder.
  HeadlessOptions user_options(std::map<std::string, std::optional<std::string>> env = {}) const {
    HeadlessOptions options;
    options.env = {{"HOME", home().string()}, {"XDG_CONFIG_HOME", config_dir().string()}};
    for (auto& [name, value] : env) options.env[name] = value;
    options.working_dir = work_dir();
    options.launcher = launcher_;
    options.program = driver_;
    return options;
  }

  HeadlessProcess& start(std::map<std::string, std::optional<std::string>> env = {}) {
    process_ = std::make_unique<HeadlessProcess>(user_options(std::move(env)));
    return *process_;
  }

  // The settings file, parsed; null when it is missing.
  JsonValue settings_file() const {
    std::string text = test::read_text(settings_path());
    if (text == "<missing>") return nullptr;
    return parse_json_text(text).value_or(JsonValue("<no JSON>"));
  }

  TempFolder scratch_;
  // The user's home folder, in the scratch folder unless a test sets another before
  // this fixture's SetUp.
  std::filesystem::path home_ = scratch_.path() / "home";
  // What the driver is started through (empty: directly; see HeadlessOptions), and
  // the driver itself (none: the build's).
  std::vector<std::string> launcher_;
  std::optional<std::filesystem::path> driver_;
  std::unique_ptr<HeadlessProcess> process_;
};

}  // namespace tessarune::testing

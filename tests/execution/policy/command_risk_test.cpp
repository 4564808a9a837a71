// The risk class of a command line.

#include "execution/policy/command_risk.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

// Runs classify_command_risk over one table that pairs a command line with a stated level and the
// class expected for the pair. The level does not override a command the vocabulary knows: "npm
// test" stays routine at high. It does settle a command named by its path, where "/usr/bin/git
// status" is high_risk at high but unknown at low.
TEST(CommandRisk, Vocabulary) {
  struct Case {
    // An absent line and an empty one are separate inputs. Both must give unknown, even at level
    // high.
    std::optional<std::string> line;
    std::optional<std::string> level;
    RiskClass expected;
  };
  const std::vector<Case> cases = {
      {"git status", "low", RiskClass::routine},
      {"GIT Status", "low", RiskClass::routine},
      {"git push origin main", "high", RiskClass::high_risk},
      {"git fetch", "medium", RiskClass::unknown},
      // A routine subcommand that writes a file it names is not routine.
      {"git log --output=notes.txt", "low", RiskClass::unknown},
      {"git diff HEAD --output .git/config", "low", RiskClass::unknown},
      {"git show --output-indicator-new=+", "low", RiskClass::routine},
      {"git fetch", "high", RiskClass::unknown},
      {"git", "medium", RiskClass::unknown},
      {"npm run build", "medium", RiskClass::routine},
      {"npm test", "high", RiskClass::routine},
      {"npm run dev", "high", RiskClass::unknown},
      {"npm install", "high", RiskClass::unknown},
      {"npm publish", "high", RiskClass::high_risk},
      {"cargo install ripgrep", "medium", RiskClass::high_risk},
      {"cargo run", "high", RiskClass::unknown},
      {"cargo clippy", "medium", RiskClass::routine},
      {"pytest -x tests", "high", RiskClass::routine},
      {"gh pr list", "low", RiskClass::high_risk},
      {"wrangler deploy", "medium", RiskClass::high_risk},
      {"/usr/bin/git status", "high", RiskClass::high_risk},
      {"/usr/bin/git status", "low", RiskClass::unknown},
      {"rm -rf build", "high", RiskClass::high_risk},
      {"ls", "low", RiskClass::unknown},
      {"ls", std::nullopt, RiskClass::unknown},
      {"  \t git\u00a0status  ", "low", RiskClass::routine},
      {"", "high", RiskClass::unknown},
      {"   ", "high", RiskClass::unknown},
      {std::nullopt, "high", RiskClass::unknown},
  };
  for (const Case& c : cases) {
    // The view borrows the text held in the table, which outlives the call.
    std::optional<std::string_view> line = c.line ? std::optional<std::string_view>(*c.line) : std::nullopt;
    std::optional<std::string_view> level = c.level ? std::optional<std::string_view>(*c.level) : std::nullopt;
    // The fallback text keeps a failure readable when the row has no line to print.
    EXPECT_EQ(classify_command_risk(line, level), c.expected) << c.line.value_or("<none>");
  }
}

}  // namespace
}  // namespace tessarune

// Every bundle of one fixed, sizeable workspace (multi-byte memories, secrets,
// a long event journal, instruction documents) is compared, whole, with the
// digest of the bundle the builder is known to give, at budgets that stop the
// fitting at each of its stages. Any change in content, ordering, token figures
// or cut points shows.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>

#include "context/context_store_fixture.h"
#include "harness/context_builder/context_access.h"
#include "platform/sha256.h"
#include "records/json/text_writer.h"

namespace tessarune::test {

namespace {

// The workspace folder's path always has this many characters, wherever the
// temporary folder is, so that every figure of the bundle is the same on any
// machine.
constexpr std::size_t kRootCharacters = 200;

// Fills one workspace in SetUp and turns its bundles into text that is the same on each run. The
// content comes from a single random sequence, so adding, removing or reordering a draw changes
// what follows it and with it the known digests.
class ContextBundleDigest : public ContextStore {
protected:
  void SetUp() override {
    // The base fixture has to run first: root(), the database and the row of ws_a are used right
    // after it.
    ContextStore::SetUp();
    const std::string base = (root() / "ws_").string();
    // Also protects the subtraction below, which is unsigned and would wrap round for a longer
    // path. A base of 60 characters, for example, is padded with 140 letters.
    ASSERT_LT(base.size() + 1, kRootCharacters);
    workspace_root_ = base + std::string(kRootCharacters - base.size(), 'p');
    std::filesystem::create_directories(workspace_root_);
    // Points ws_a at the padded folder. This and the assignment of workspace_root_ must come
    // before populate, which writes its documents there.
    execute("UPDATE workspaces SET canonical_root = '" + workspace_root_ +
            "' WHERE workspace_id = 'ws_a'");
    populate();
  }

  // Deterministic across platforms: only the engine's raw output is used.
  std::size_t pick(std::size_t n) {
    // The standard fixes the output of std::mt19937 but not that of its distributions, so a plain
    // remainder is used. n must not be zero.
    return static_cast<std::size_t>(rng_() % n);
  }

  // Uses exactly one draw per word. Words are joined by spaces, except that each ninth starts a
  // new line, and each twenty-seventh does so after a carriage return: words 9 and 18 follow "\n",
  // word 27 follows "\r\n".
  std::string prose(std::size_t words) {
    static const std::vector<std::string> kWords = {
        "build",        "täst",
        "naïve",        "€uro",
        "日本語",       "🙂",
        "pipeline",     "ci",
        "Ünïcode",      "résumé",
        "flaky",        "cache",
        "línea",        "password=hunter2",
        "Bearer tok€n", "sk-live",
        "straße",       "Ωmega",
        "build-ci",     "ok"};
    std::string text;
    for (std::size_t w = 0; w < words; ++w) {
      if (w > 0)
        text += w % 9 == 0 ? (w % 27 == 0 ? "\r\n" : "\n") : " ";
      text += kWords[pick(kWords.size())];
    }
    return text;
  }

  void populate() {
    // Six words never reach the first line break of prose, so each rule stays on one line and the
    // document has 40 lines; the notes below, with four words, have 25.
    std::string agents;
    for (int line = 0; line < 40; ++line)
      agents += "Rule " + std::to_string(line) + ": " + prose(6) + "\n";
    write_file(std::filesystem::path(workspace_root_) / "AGENTS.md", agents);
    std::string notes;
    for (int line = 0; line < 25; ++line)
      notes += "- " + prose(4) + "\n";
    write_file(std::filesystem::path(workspace_root_) / "NOTES.md", notes);
    set_instruction_refs("ws_a", R"(["AGENTS.md","NOTES.md","MISSING.md"])");

    const std::string task = start_task(
        "ws_a", "Pipeline", "Fix the flaky build pipeline on ci, naïvely");
    // Taken before the events, so that all 130 come after the anchor and exceed the hundred that a
    // bundle keeps.
    checkpoint("ws_a", task);
    for (int e = 0; e < 130; ++e) {
      const JournalEvent appended =
          event("ws_a", task,
                "step " + std::to_string(e) + ": " + prose(3 + pick(20)));
      // Event 120 lies within the newest hundred, 30 to 129, so its tombstone takes effect inside
      // the window shown.
      if (e == 120)
        tombstone("ws_a", "event", appended.event_id);
    }
    const char *categories[] = {"general", "gotcha", "decision", "convention"};
    const char *tags[] = {"[]", R"(["build","ci"])", R"(["naïve"])"};
    // More memories than the hundred a bundle inspects, so the retrieval is partial here too.
    for (int m = 0; m < 110; ++m) {
      const std::string id = "mem_" + std::to_string(m);
      // Ten memories (0, 11, up to 99) have 900 words and the rest 20 to 239, so the budget meets
      // both very large and moderate entries. No draw is made for the large ones.
      const std::size_t words = m % 11 == 0 ? 900 : 20 + pick(220);
      // Drawn one statement at a time: the order in which a call's arguments are
      // evaluated differs between compilers, and the known digests are of this order.
      const char *tag = tags[pick(3)];
      // Gives 0.00 to 1.00 in steps of a hundredth, both ends included.
      const double confidence = static_cast<double>(pick(101)) / 100.0;
      const char *category = categories[pick(4)];
      const std::string content = prose(words);
      memory("ws_a", id,
             "key-" + std::to_string(m) + (m % 3 == 0 ? "-build" : "-ü"),
             content, category, confidence, tag);
      if (m == 7)
        tombstone("ws_a", "memory", id);
    }
  }

  // The bundle's JSON with the folder and the generated ids (fixed in length)
  // replaced by names that follow their first appearance.
  std::string normalized(const ContextBundle &bundle) const {
    std::string json = to_json_text(serialize_context_bundle(bundle));
    // The search goes on from the replaced spot. It ends because "<root>" cannot contain the path
    // it stands for.
    for (std::size_t at = json.find(workspace_root_); at != std::string::npos;
         at = json.find(workspace_root_, at))
      json.replace(at, workspace_root_.size(), "<root>");
    static const std::regex kGenerated("(task|chk|evt)_[0-9a-f]{32}");
    std::map<std::string, std::string> names;
    std::string out;
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), kGenerated);
         it != std::sregex_iterator(); ++it) {
      const std::string found = it->str();
      // names.size() is read before the insertion, so numbering starts at 0 and is shared by the
      // three prefixes. A task, a checkpoint and the same task again become task#0, chk#1 and
      // task#0, so the digest still shows whether two places refer to the same item.
      auto [name, added] = names.try_emplace(
          found, (*it)[1].str() + "#" + std::to_string(names.size()));
      // Copies the text between the previous id and this one; last then moves past the id, and the
      // rest after the final match is added on return.
      out += json.substr(last, static_cast<std::size_t>(it->position()) - last);
      out += name->second;
      last = static_cast<std::size_t>(it->position() + it->length());
    }
    return out + json.substr(last);
  }

  std::string workspace_root_;
  // A fixed seed, in a member that is created anew for each test, so that populate starts from the
  // same point of the sequence.
  std::mt19937 rng_{20261217};
};

// One request and its expected outcome. An absent budget or query is left unset in the request,
// and digest holds either a hash or, for a refused build, "error: " and the message.
struct DigestCase {
  std::optional<std::uint64_t> budget;
  std::optional<std::string> query;
  bool gotchas_only = false;
  bool degraded = false;
  std::string digest;
};

TEST_F(ContextBundleDigest, BundlesMatchTheirKnownDigestsAtEveryBudget) {
  // The first two cases meet at the lower edge: at 200 tokens the refusal says that 203 are
  // needed, and at 203 the build succeeds. Budgets one token apart further down pin a cut point
  // from both sides.
  const std::vector<DigestCase> cases = {
      {200, "build", false, false,
       "error: CONTEXT_BUDGET_TOO_SMALL_FOR_CORE: Requested budget of 200 "
       "tokens is too small for core workspace state (requires at least 203 "
       "tokens)"},
      {203, "build", false, false,
       "31df5a7bfd18c8d7b5b2c2a6032792ec09791be9265bc93573882238bb2211f5"},
      {260, "build", false, false,
       "e43b89488dc6919103736c17cda0bca50fc94cb076d3f2c35912306e48e30c02"},
      {330, "build", false, false,
       "305dcdbe085a50f7fb7a4c3193a086566966c4d683d8bb5f2818eee77ec32696"},
      {420, "build", false, false,
       "db62dbf10bafb21f7d69677fc1b508f499f5bacb2da6aa7952494440d3c6f5b9"},
      {520, "build", false, false,
       "5c01ae3c0788ae1e177ef26bcbc239209adbce3bef2d0f7334cc5d6a720436cd"},
      {900, "build", false, false,
       "7f4b320ac3f6657afb3c7052f6a470a30fb81e3b7a0b9610acae9b0b56708edf"},
      {1400, "build", false, false,
       "a56d79c74f2cc63a4a92c4b49135069afebf73e047f81364801617e98eb434af"},
      {2500, "build", false, false,
       "aec85ffb475589f58670e41c5f8ba415d10a84c07b4e7edb65ff2f21b9a75720"},
      {5000, "build", false, false,
       "a1b82d7abcae74967045cb6932e7f15efdcc323cb93a115cdea4f13887295eca"},
      {9000, "build", false, false,
       "024121e189997c10172aeb8d98c79027a5a63d2f7e97dccab219217892a90008"},
      {16000, "build", false, false,
       "9143f96a4adde93e4d6f8c5dafd7d5e95f279864bf8c019fe4dea3d8142a6920"},
      {32000, "build", false, false,
       "88b6410aa853f27c091d015d4430c5a194d04968a909d68b7b732b6b1f947d20"},
      // Where a memory more or less just fits.
      {2370, "build", false, false,
       "08e8b1cd5e6ca10eb32c25404b08e4caccad143412c783970a968263f0e341dc"},
      {2369, "build", false, false,
       "4b36100516dac34e7060551ba19c76514222c7f5445df8b1e30be4387789dd3c"},
      {8960, "build", false, false,
       "69eda579855dfe4c844d2120f085a816a7e7876131ad128999c7e4b5ddd8c1bb"},
      {8959, "build", false, false,
       "efdd7c02772a6773535fd13457757eabcf4918da3d2496afc366818b8e12d509"},
      {31784, "build", false, false,
       "4115997650aee3045212b5566a7efac63fa5c7bab237a68c4d7438b0c6afe509"},
      {31783, "build", false, false,
       "edc01f6588dd640d72bf86cf090583ab637d2dc00994a3fbffb3402476fe5395"},
      {std::nullopt, std::nullopt, false, false,
       "d84af8187988430e7d66e7beb9745c6d46c13b4e2d7d487be7a7664d0c5b383f"},
      {3000, std::nullopt, true, true,
       "59e90bf4985c48902d186e4760a340afd1a6355c1ea55e2692a811ab423297ac"},
      {700, "ü", false, true,
       "2538f926a6d9b09900b43aafd43055b6b741f5939cc9c8416ac4657b5e7e774e"},
  };
  for (const DigestCase &c : cases) {
    // The workspace is filled once and shared by all cases, so a failure has to say which budget
    // it belongs to.
    SCOPED_TRACE(c.budget ? std::to_string(*c.budget) : "default budget");
    BuildContextRequest request;
    request.workspace_id = "ws_a";
    request.budget_tokens = c.budget;
    request.query = c.query;
    // Categories stay unset otherwise; an empty list would exclude the memories altogether.
    if (c.gotchas_only)
      request.categories = std::vector<MemoryCategory>{MemoryCategory::gotcha};
    // Brings the retrieval trace into the digest, so a changed rank or reason shows even where the
    // compiled text is the same.
    request.include_disclosure = true;
    // Set in both directions on each pass, so a degraded case does not carry over into the next.
    // The anchor was recorded earlier, in SetUp, and is not affected.
    set_journal_degraded(c.degraded);
    Result<ContextBundle> bundle = with_db_build_context(db_, request, roots());
    // A refusal becomes text as well, so both outcomes go through the same comparison. Ids and
    // folder must be normalized before hashing, since they differ between runs.
    const std::string digest =
        bundle ? sha256_hex(normalized(*bundle)) : "error: " + bundle.error();
    EXPECT_EQ(digest, c.digest);
  }
}

} // namespace
} // namespace tessarune::test

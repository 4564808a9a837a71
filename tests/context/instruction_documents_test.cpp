/*
 * Checks how instruction files named by a workspace are read: how much is kept, which references
 * are refused and with what reason. Each test writes real files below a scratch folder and calls
 * read, which sets the references and passes one Allowed Root. Results come back in the order of
 * the references, so the tests find each document by its index. A file that cannot be used yields
 * a document with a reason and does not stop the others.
 */
#include "harness/context_builder/instruction_documents.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tessarune::test {
namespace {

namespace fs = std::filesystem;

class InstructionDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "ws");
    workspace_.canonical_root = (root() / "ws").string();
  }
  // Lies one level below the scratch folder, which leaves room beside it for files outside the
  // Allowed Root.
  fs::path root() const { return scratch_.path() / "roots"; }
  void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::vector<InstructionDocument> read(std::vector<std::string> refs) {
    workspace_.instruction_refs = std::move(refs);
    return read_instruction_documents(workspace_, {root().string()});
  }
  static std::string numbered(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
  }

  ScratchDir scratch_;
  WorkspaceRecord workspace_;
};

TEST_F(InstructionDocuments, KeepsFortyLines) {
  write(root() / "ws" / "FORTY.md", numbered(40));
  write(root() / "ws" / "MORE.md", numbered(41));
  const auto documents = read({"FORTY.md", "MORE.md"});
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_TRUE(documents[0].included);
  // Forty lines fit exactly and are not marked as truncated. With 41, forty are kept while
  // total_lines still reports 41.
  EXPECT_EQ(documents[0].kept_lines.size(), 40u);
  EXPECT_EQ(documents[0].kept_lines.back(), "line 40");
  EXPECT_FALSE(documents[0].truncated);
  EXPECT_EQ(documents[1].kept_lines.size(), 40u);
  EXPECT_EQ(documents[1].total_lines, 41u);
  EXPECT_TRUE(documents[1].truncated);
}

TEST_F(InstructionDocuments, RefusesWhatLiesOutsideOrIsNoFile) {
  write(scratch_.path() / "outside" / "SECRET.md", "secret\n");
  // The link itself lies in the workspace, but its target does not lie under the Allowed Root. It
  // is reported as missing, just like a file that does not exist.
  fs::create_symlink(scratch_.path() / "outside" / "SECRET.md", root() / "ws" / "LINK.md");
  fs::create_directories(root() / "ws" / "FOLDER.md");
  // The bytes ff and fe cannot occur in UTF-8, so this file exists but is unreadable as text.
  write(root() / "ws" / "BAD.md", "ok\n\xff\xfe\n");
  write(root() / "inner.md", "inside the root but outside the workspace\n");
  const auto documents = read({"LINK.md", "../../outside/SECRET.md", "FOLDER.md", "NONE.md", "BAD.md", "../inner.md"});
  // One reason for each of the first five references, in the same order; the sixth is accepted and
  // checked by itself.
  const std::vector<std::string> reasons{"FILE_MISSING", "FILE_MISSING", "FILE_MISSING", "FILE_MISSING",
                                         "FILE_UNREADABLE"};
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    EXPECT_FALSE(documents[i].included) << i;
    EXPECT_EQ(documents[i].reason_code, reasons[i]) << i;
  }
  // A reference is judged by the Allowed Roots, not by the workspace folder.
  EXPECT_TRUE(documents[5].included);
}

TEST_F(InstructionDocuments, ReadsOnlyTheFirstBytesOfALargeFile) {
  // Two lines, the second far longer than the cap, with a two-byte character across
  // the cap: the read stops at the cap, before that character.
  write(root() / "ws" / "HUGE.md", "head\n" + std::string(kInstructionDocumentByteCap - 6, 'x') + "\xC3\xA9" +
                                       std::string(kInstructionDocumentByteCap, 'x') + "\n");
  const auto documents = read({"HUGE.md"});
  ASSERT_TRUE(documents[0].included);
  EXPECT_TRUE(documents[0].truncated);
  ASSERT_EQ(documents[0].kept_lines.size(), 2u);
  // "head" and its line break take 5 bytes and the x run the cap less 6, which makes the cap less
  // 1. Just the first byte of the next character would fit, so the character is dropped whole.
  EXPECT_EQ(documents[0].kept_lines[1].size(), kInstructionDocumentByteCap - 6);
}

// The same line splitting without a file, where a last line without a line break still counts.
TEST(InstructionDocumentText, SplitsItsLines) {
  const InstructionDocument document = instruction_document_from_text("A.md", "a\nb", false);
  EXPECT_EQ(document.kept_lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(document.total_lines, 2u);
  EXPECT_FALSE(document.truncated);
}

}  // namespace
}  // namespace tessarune::test

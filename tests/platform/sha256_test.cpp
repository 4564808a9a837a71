/*
 * Pins the hex digest for known inputs and for the default retention policy, whose serialized text
 * must therefore stay the same byte for byte.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include "records/retention_policy.h"

namespace tessarune {
namespace {

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length keeps the zero byte and the "b" after it.
  EXPECT_EQ(sha256_hex(std::string_view("a\0b", 3)), sha256_hex(std::string("a\0b", 3)));
  EXPECT_NE(sha256_hex(std::string_view("a\0b", 3)), sha256_hex("a"));
}

TEST(Sha256Test, DefaultRetentionPolicyDigest) {
  EXPECT_EQ(sha256_hex(serialize_retention_policy_text(default_retention_policy())),
            "fd396e9683a3cd29d102598c487de64536344d62d5eea4eb1f69d5898c181192");
}

}  // namespace
}  // namespace tessarune

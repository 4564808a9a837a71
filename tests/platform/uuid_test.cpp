/*
 * Checks UUID formatting on fixed bytes, then the shape of random UUIDs, and that the machine's
 * host name holds no zero byte.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include "platform/host_name.h"

namespace tessarune {
namespace {

TEST(Uuid, FormatSetsVersionAndVariantBits) {
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");
  // Byte 6 goes from CD to 4D, as its high half becomes the version 4. Byte 8 goes from 01 to 81,
  // as its top two bits become 10. The other bytes are printed unchanged.
  EXPECT_EQ(format_uuid_v4({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD,
                            0xEF}),
            "01234567-89ab-4def-8123-456789abcdef");
}

// Positions below count from 1, as a reader of the text would.
void expect_uuid_v4_text(const std::string& text) {
  ASSERT_EQ(text.size(), 36u) << text;
  for (std::size_t position = 1; position <= 36; ++position) {
    char c = text[position - 1];
    if (position == 9 || position == 14 || position == 19 || position == 24)
      EXPECT_EQ(c, '-') << text;
    else
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
  }
  // These two indexes count from 0: 14 and 19 are the first characters of the third and fourth
  // groups, right after the dashes at positions 14 and 19.
  EXPECT_EQ(text[14], '4') << text;
  EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
}

TEST(Uuid, RandomUuidsDifferAndHaveTheVersion4Form) {
  auto first = random_uuid_v4();
  auto second = random_uuid_v4();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  expect_uuid_v4_text(*first);
  expect_uuid_v4_text(*second);
  EXPECT_NE(*first, *second);
}

TEST(HostName, MachineReportsAName) {
  std::optional<std::string> name = machine_host_name();
  ASSERT_TRUE(name);
  EXPECT_EQ(name->find('\0'), std::string::npos);
}

}  // namespace
}  // namespace tessarune

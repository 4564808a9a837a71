/*
 * Checks the system name, the mapping from machine names to architecture names (i686 becomes x86,
 * armv7l becomes arm, and arm64 joins aarch64), and that the combined platform record agrees with
 * the separate queries.
 */
#include <gtest/gtest.h>

#include "platform/device_platform.h"

namespace tessarune {
namespace {

TEST(DevicePlatform, NamesTheSystemAndArchitecture) {
  EXPECT_EQ(device_os_name(), "linux");
  EXPECT_EQ(arch_name_for_machine("x86_64"), "x86_64");
  EXPECT_EQ(arch_name_for_machine("aarch64"), "aarch64");
  EXPECT_EQ(arch_name_for_machine("arm64"), "aarch64");
  EXPECT_EQ(arch_name_for_machine("i686"), "x86");
  EXPECT_EQ(arch_name_for_machine("armv7l"), "arm");
  EXPECT_EQ(arch_name_for_machine("riscv64"), "riscv64");
  EXPECT_FALSE(device_arch_name().empty());
  DevicePlatform platform = current_device_platform();
  EXPECT_EQ(platform.os, "linux");
  EXPECT_EQ(platform.arch, device_arch_name());
}

}  // namespace
}  // namespace tessarune

/*
 * Checks the settings that a first start begins with: a device id drawn anew by each call, a
 * device name derived from the host name, and fixed values for the rest.
 */
#include "state/default_app_config.h"

#include <gtest/gtest.h>

#include "platform/host_name.h"
#include "records/default_settings.h"

namespace tessarune {
namespace {

TEST(DefaultAppConfig, FreshDeviceIdEachTimeAndTheMachineName) {
  auto first = default_app_config();
  auto second = default_app_config();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(first->device_id, second->device_id);
  EXPECT_EQ(first->device_id.size(), 36u);
  // Index 14 comes after 8 + 1 + 4 + 1 characters, where a UUID holds its version; 4 means a
  // random one.
  EXPECT_EQ(first->device_id[14], '4');
  EXPECT_EQ(first->device_name, device_name_from_host_name(machine_host_name()));
  EXPECT_EQ(first->worker_url, kDefaultWorkerUrl);
  EXPECT_TRUE(first->allowed_roots.empty());
  EXPECT_FALSE(first->github_login);
  EXPECT_EQ(first->permissions, default_permission_config());
}

}  // namespace
}  // namespace tessarune

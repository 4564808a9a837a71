/*
 * Draws the random device id first, so a failure returns before the host name is asked for.
 */
#include "state/default_app_config.h"

#include "platform/host_name.h"
#include "platform/uuid.h"
#include "records/default_settings.h"

namespace tessarune {

Result<AppConfig> default_app_config() {
  std::string device_id = TRY(random_uuid_v4());
  return make_default_app_config(machine_host_name(), std::move(device_id));
}

}  // namespace tessarune

/*
 * Reports the platform with a fixed system name and an architecture that uname supplies and
 * arch_name_for_machine folds into one spelling per family.
 */
#include "platform/device_platform.h"

#include <sys/utsname.h>

namespace tessarune {

std::string_view device_os_name() { return "linux"; }

std::string arch_name_for_machine(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "x86_64";
  // The armv8 names must be matched before the "armv" prefix below, which would turn "armv8l" into
  // "arm"; "armv7l" does end there.
  if (machine == "aarch64" || machine == "arm64" || machine == "armv8b" || machine == "armv8l") return "aarch64";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "x86";
  if (machine.starts_with("armv") || machine == "arm") return "arm";
  if (machine == "ppc64" || machine == "ppc64le") return "powerpc64";
  if (machine == "ppc") return "powerpc";
  if (machine == "mips64") return "mips64";
  // Names without a rule pass through unchanged, such as "riscv64".
  return std::string(machine);
}

std::string device_arch_name() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return arch_name_for_machine(names.machine);
}

DevicePlatform current_device_platform() { return {std::string(device_os_name()), device_arch_name()}; }

}  // namespace tessarune

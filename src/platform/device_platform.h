#pragma once
// The names of this machine's operating system and processor architecture, as the
// device reports them to the Worker.

#include <string>
#include <string_view>

namespace tessarune {

// The operating system's name in lower case ("linux").
std::string_view device_os_name();

// The processor architecture named the usual way ("x86_64", "aarch64", "x86", "arm",
// "riscv64", ...), from the kernel's machine name; an unknown machine name is given
// as the kernel reports it.
std::string device_arch_name();

// The platform names that "hello" and get_device_info carry.
struct DevicePlatform {
  std::string os;
  std::string arch;
};
// This machine's names.
DevicePlatform current_device_platform();

// The mapping from a kernel machine name (as `uname -m` prints it) to that name.
std::string arch_name_for_machine(std::string_view machine);

}  // namespace tessarune

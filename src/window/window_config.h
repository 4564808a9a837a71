#pragma once
// The window's configuration, compiled into the program: one window, its title and
// sizes, the application's version and identifier, and the page it shows.

#include <string>

#include "records/result.h"
#include "window/page_assets.h"

namespace tessarune {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Tessarune";
  int width = 460;  // logical pixels
  int height = 720;
  int min_width = 420;
  int min_height = 640;
  std::string version = "0.1.60";
  std::string identifier = "com.tessarune.desktop";
  PageAssets assets;
  // Served with every file of the page; allows the shell page's inline scripts by hash.
  std::string content_security_policy;
};

// The configuration with the embedded page; fails when the page is incomplete.
Result<WindowConfig> build_window_config();

// Builds the configuration on a thread of its own with an 8 MiB stack and waits
// for it. The failure is the whole line to report: "unable to create thread with
// 8MiB stack: <reason>", or the building failure.
Result<WindowConfig> build_window_config_on_config_thread();

}  // namespace tessarune

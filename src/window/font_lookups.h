#pragma once
// Quick font lookups for the web engine.
//
// The page's font stacks name families that most machines lack ("Helvetica Neue",
// "Segoe UI", ...) ahead of their generic family. The engine looks each named family
// up once per size and weight, and its font matcher then compares the name with
// every fallback family the font configuration appends to it (about a hundred on a
// stock system), one by one: most of the page's work before its first paint. Those
// fallbacks never decide such a lookup: the engine keeps the font found only when
// its family is the named one (or one the configuration binds to the name as
// strongly as the name itself). So, for each named family that the configuration
// binds to no other family, the engine's processes get a configuration that keeps
// the name alone in a lookup that starts with it: the same fonts are found, and a
// miss costs one comparison.

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarune {

// The families the page's style sheet names ahead of its generic families.
std::span<const std::string_view> page_font_families();

// Those of `families` that `config` binds to no other family as strongly as the
// name itself, and that start the lookup of no generic family.
std::vector<std::string> families_to_look_up_alone(FcConfig* config, std::span<const std::string_view> families);

// The configuration: everything `base_file` configures, then for each of `families`
// a rule that leaves the family alone in a lookup that starts with it.
std::string font_lookup_config(std::string_view base_file, std::span<const std::string> families);

// Writes that configuration for the page's families into `folder` and names it in
// FONTCONFIG_FILE, which the engine's processes inherit; this process keeps the
// configuration it loads here. Call it before any other thread starts: it changes
// the environment. When the configuration cannot be made, nothing changes.
void use_quick_font_lookups(const std::filesystem::path& folder);

// What use_quick_font_lookups changed, so that the programs this one starts (a
// browser, through the link opener) get the user's own configuration back.
struct FontConfigChange {
  bool made = false;                  // FONTCONFIG_FILE names the web view's file
  std::optional<std::string> former;  // its value before; none when it was unset
};
const FontConfigChange& font_config_change();

}  // namespace tessarune

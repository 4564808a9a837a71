#include "window/font_lookups.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/atomic_file.h"

namespace tessarune {
namespace {

// The named families of the style sheet's stacks (the text font and the three
// monospace stacks); a window test checks the built sheet names no other.
constexpr std::string_view kPageFamilies[] = {
    "Helvetica Neue", "-apple-system", "BlinkMacSystemFont", "SF Pro Display", "Segoe UI", "Roboto",
    "ui-monospace",   "SFMono-Regular", "Menlo",             "Monaco",         "Consolas",
};

constexpr const char* kGenericFamilies[] = {"sans-serif", "serif", "monospace", "system-ui", "cursive", "fantasy"};

constexpr std::string_view kFileName = "font-lookups.conf";

FontConfigChange change_made;

struct PatternFree {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct TextFree {
  void operator()(FcChar8* text) const { FcStrFree(text); }
};

struct FamilyValue {
  std::string name;
  FcValueBinding binding;
};

// The family values of a lookup of `family` once the configuration has added its
// substitutes.
std::vector<FamilyValue> substituted_families(FcConfig* config, std::string_view family) {
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  std::string name(family);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  std::vector<FamilyValue> values;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i)
    if (value.type == FcTypeString) values.push_back({reinterpret_cast<const char*>(value.u.s), binding});
  return values;
}

// Family names compare as the font configuration compares them: ignoring case and
// blanks.
std::string folded(std::string_view name) {
  std::string result;
  for (char c : name)
    if (c != ' ') result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool binds_only_weakly(const std::vector<FamilyValue>& values, std::string_view family) {
  if (values.empty() || folded(values.front().name) != folded(family)) return false;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i].binding != FcValueBindingWeak) return false;
  return true;
}

std::string xml_text(std::string_view text) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '&': result += "&amp;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '"': result += "&quot;"; break;
      case '\'': result += "&apos;"; break;
      default: result += c;
    }
  }
  return result;
}

// The configuration file this process loads by default (FONTCONFIG_FILE, else the
// system's); none when there is none.
std::optional<std::string> base_config_file() {
  std::unique_ptr<FcChar8, TextFree> file(FcConfigGetFilename(nullptr, nullptr));
  if (!file) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(file.get()));
}

// Whether `file` holds exactly `content`.
bool holds(const std::filesystem::path& file, std::string_view content) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return held == content;
}

}  // namespace

std::span<const std::string_view> page_font_families() { return kPageFamilies; }

const FontConfigChange& font_config_change() { return change_made; }

std::vector<std::string> families_to_look_up_alone(FcConfig* config, std::span<const std::string_view> families) {
  std::vector<std::string> generic_firsts;
  for (const char* generic : kGenericFamilies) {
    auto values = substituted_families(config, generic);
    if (!values.empty()) generic_firsts.push_back(folded(values.front().name));
  }
  std::vector<std::string> alone;
  for (std::string_view family : families) {
    if (!binds_only_weakly(substituted_families(config, family), family)) continue;
    bool starts_a_generic = false;
    for (const std::string& first : generic_firsts) starts_a_generic = starts_a_generic || first == folded(family);
    if (!starts_a_generic) alone.emplace_back(family);
  }
  return alone;
}

std::string font_lookup_config(std::string_view base_file, std::span<const std::string> families) {
  std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<!-- Made by Tessarune for its web view at each start. -->\n"
      "<fontconfig>\n"
      "  <include ignore_missing=\"no\">" +
      xml_text(base_file) + "</include>\n";
  for (const std::string& family : families) {
    std::string name = xml_text(family);
    text += "  <match target=\"pattern\">\n"
            "    <test qual=\"first\" name=\"family\" compare=\"eq\"><string>" +
            name +
            "</string></test>\n"
            "    <edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>" +
            name + "</string></edit>\n  </match>\n";
  }
  return text + "</fontconfig>\n";
}

void use_quick_font_lookups(const std::filesystem::path& folder) {
  if (!FcInit()) return;
  std::filesystem::path target = folder / kFileName;
  auto base = base_config_file();
  // Already named (a program started from this one): it includes the real base.
  if (!base || std::filesystem::path(*base) == target) return;
  auto families = families_to_look_up_alone(nullptr, page_font_families());
  if (families.empty()) return;

  // Written whole or not at all (a part would leave the engine with no fonts), and
  // only when it changes: the next start finds it as it was made.
  std::string content = font_lookup_config(*base, families);
  if (!holds(target, content)) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return;
    std::filesystem::path temp = folder / (std::string(kFileName) + "." + std::to_string(getpid()) + ".tmp");
    if (!write_file_atomically(target, temp, content, TempOnFailure::remove)) return;
  }
  const char* former = std::getenv("FONTCONFIG_FILE");
  change_made = {.made = true, .former = former != nullptr ? std::optional<std::string>(former) : std::nullopt};
  setenv("FONTCONFIG_FILE", target.c_str(), 1);
}

}  // namespace tessarune

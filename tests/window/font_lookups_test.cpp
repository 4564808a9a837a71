// The web view's font configuration: which of the page's families are looked up
// alone, that the configuration finds the same fonts as the one it builds on, and
// that it names every family the page's style sheet names.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "support/temp_dir.h"
#include "window/font_lookups.h"

namespace tessarune::testing {
namespace {

// The font configuration a process loads by default lives until FcFini: the tests
// end it, so that it is not taken for a leak.
class DefaultFontConfigEnd : public ::testing::Environment {
 public:
  void TearDown() override { FcFini(); }
};
const auto* const kDefaultFontConfigEnd = ::testing::AddGlobalTestEnvironment(new DefaultFontConfigEnd);

struct ConfigDestroy {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using Config = std::unique_ptr<FcConfig, ConfigDestroy>;

Config config_from_text(const std::string& xml) {
  Config config(FcConfigCreate());
  EXPECT_TRUE(FcConfigParseAndLoadFromMemory(config.get(), reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue));
  return config;
}

Config config_from_file(const std::filesystem::path& file) {
  Config config(FcConfigCreate());
  EXPECT_TRUE(FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue));
  EXPECT_TRUE(FcConfigBuildFonts(config.get()));
  return config;
}

std::string system_config_file() {
  FcChar8* file = FcConfigGetFilename(nullptr, nullptr);
  std::string text = file != nullptr ? reinterpret_cast<const char*>(file) : "";
  FcStrFree(file);
  return text;
}

struct Lookup {
  std::vector<std::string> families;  // after the configuration's substitutions
  std::string font_family;            // of the font found
  std::string font_file;
};

Lookup look_up(FcConfig* config, const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  Lookup lookup;
  FcChar8* text = nullptr;
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &text) == FcResultMatch; ++i)
    lookup.families.emplace_back(reinterpret_cast<const char*>(text));
  FcResult result;
  if (FcPattern* font = FcFontMatch(config, pattern, &result)) {
    if (FcPatternGetString(font, FC_FAMILY, 0, &text) == FcResultMatch) lookup.font_family = reinterpret_cast<const char*>(text);
    if (FcPatternGetString(font, FC_FILE, 0, &text) == FcResultMatch) lookup.font_file = reinterpret_cast<const char*>(text);
    FcPatternDestroy(font);
  }
  FcPatternDestroy(pattern);
  return lookup;
}

TEST(FontLookups, OnlyFamiliesWithWeakFallbacksThatStartNoGenericAreLookedUpAlone) {
  // Every lookup gets a weak fallback, as the system's configuration gives; one
  // family has a substitute bound as strongly as itself, one has a weak default of
  // its own, and one starts the monospace lookup.
  Config config = config_from_text(R"XML(<?xml version="1.0"?>
<fontconfig>
  <alias binding="same"><family>Segoe UI</family><accept><family>Selawik</family></accept></alias>
  <alias><family>Roboto</family><default><family>sans-serif</family></default></alias>
  <alias><family>monospace</family><prefer><family>Menlo</family></prefer></alias>
  <match target="pattern"><edit name="family" mode="append_last"><string>DejaVu Sans</string></edit></match>
</fontconfig>)XML");
  std::vector<std::string_view> asked = {"Helvetica Neue", "Segoe UI", "Roboto", "Menlo", "-apple-system"};
  std::vector<std::string> expected = {"Helvetica Neue", "Roboto", "-apple-system"};
  EXPECT_EQ(tessarune::families_to_look_up_alone(config.get(), asked), expected);
}

TEST(FontLookups, TheConfigurationFindsTheSameFontsAndLeavesANamedFamilyAlone) {
  std::string base = system_config_file();
  ASSERT_FALSE(base.empty());
  Config system = config_from_file(base);
  // A family this machine has (its sans-serif font) and the page's own families.
  std::string present = look_up(system.get(), "sans-serif").font_family;
  ASSERT_FALSE(present.empty());
  std::vector<std::string_view> asked(tessarune::page_font_families().begin(), tessarune::page_font_families().end());
  asked.push_back(present);
  std::vector<std::string> alone = tessarune::families_to_look_up_alone(system.get(), asked);
  ASSERT_FALSE(alone.empty());

  tessarune::test::ScratchDir dir;
  std::filesystem::path file = dir.path() / "fonts.conf";
  std::ofstream(file) << tessarune::font_lookup_config(base, alone);
  Config quick = config_from_file(file);

  for (const std::string& family : alone) {
    SCOPED_TRACE(family);
    Lookup before = look_up(system.get(), family);
    Lookup after = look_up(quick.get(), family);
    EXPECT_GT(before.families.size(), 1u);
    EXPECT_EQ(after.families, std::vector<std::string>{family});
    // The engine keeps a font only when it is of the named family: that outcome,
    // and the font kept, are the same.
    bool found_before = before.font_family == family;
    EXPECT_EQ(after.font_family == family, found_before);
    if (found_before) {
      EXPECT_EQ(after.font_file, before.font_file);
    }
  }
  for (std::string generic : {"sans-serif", "serif", "monospace", "system-ui"}) {
    SCOPED_TRACE(generic);
    Lookup before = look_up(system.get(), generic);
    Lookup after = look_up(quick.get(), generic);
    EXPECT_EQ(after.families, before.families);
    EXPECT_EQ(after.font_file, before.font_file);
  }
}

// The families named by the style sheet's font stacks (font-family and the
// monospace stacks), generic families and variables left out.
std::set<std::string> style_sheet_families() {
  std::ifstream in(std::string(TESSARUNE_SOURCE_DIR) + "/ui/src/styles.css");
  std::stringstream sheet;
  sheet << in.rdbuf();
  std::string text = sheet.str();
  const std::set<std::string> generic = {"sans-serif", "serif", "monospace", "system-ui", "inherit", "cursive", "fantasy"};
  std::set<std::string> families;
  std::regex stack(R"((?:font-family|--mono-[a-z]+)\s*:\s*([^;}]+))");
  for (auto match = std::sregex_iterator(text.begin(), text.end(), stack); match != std::sregex_iterator(); ++match) {
    std::stringstream names((*match)[1].str());
    std::string name;
    while (std::getline(names, name, ',')) {
      name = std::regex_replace(name, std::regex(R"(^[\s"']+|[\s"']+$)"), "");
      if (!name.empty() && !name.starts_with("var(") && !generic.contains(name)) families.insert(name);
    }
  }
  return families;
}

TEST(FontLookups, ThePageFamiliesAreTheOnesItsStyleSheetNames) {
  std::set<std::string> listed(tessarune::page_font_families().begin(), tessarune::page_font_families().end());
  std::set<std::string> named = style_sheet_families();
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(listed, named);
}

TEST(FontLookups, TheEnvironmentNamesTheWrittenConfigurationOrStaysAsItWas) {
  tessarune::test::ScratchDir dir;
  // Each case runs in a child process: it loads the font configuration and changes
  // the environment.
  EXPECT_EXIT(
      {
        unsetenv("FONTCONFIG_FILE");
        std::filesystem::path folder = dir.path() / "webview";
        tessarune::use_quick_font_lookups(folder);
        const char* named = std::getenv("FONTCONFIG_FILE");
        bool ok = named != nullptr && std::filesystem::path(named) == folder / "font-lookups.conf" &&
                  std::filesystem::is_regular_file(named);
        FcFini();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A start that finds the configuration as made leaves the file alone; one that
  // finds it changed writes it again.
  EXPECT_EXIT(
      {
        unsetenv("FONTCONFIG_FILE");
        std::filesystem::path folder = dir.path() / "again";
        std::filesystem::path file = folder / "font-lookups.conf";
        tessarune::use_quick_font_lookups(folder);
        std::ifstream first_in(file);
        std::string made((std::istreambuf_iterator<char>(first_in)), std::istreambuf_iterator<char>());
        auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
        std::filesystem::last_write_time(file, old_time);
        unsetenv("FONTCONFIG_FILE");
        tessarune::use_quick_font_lookups(folder);
        bool left_alone = std::filesystem::last_write_time(file) == old_time && std::getenv("FONTCONFIG_FILE") != nullptr;
        std::ofstream(file) << "<fontconfig>";
        unsetenv("FONTCONFIG_FILE");
        tessarune::use_quick_font_lookups(folder);
        std::ifstream second_in(file);
        std::string remade((std::istreambuf_iterator<char>(second_in)), std::istreambuf_iterator<char>());
        FcFini();
        std::exit(left_alone && !made.empty() && remade == made ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::ofstream(dir.path() / "a-file") << "not a folder";
  EXPECT_EXIT(
      {
        unsetenv("FONTCONFIG_FILE");
        tessarune::use_quick_font_lookups(dir.path() / "a-file" / "webview");
        bool unchanged = std::getenv("FONTCONFIG_FILE") == nullptr;
        FcFini();
        std::exit(unchanged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessarune::testing

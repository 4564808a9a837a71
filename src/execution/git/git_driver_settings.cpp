/*
 * Finds the filter and diff drivers that the git configuration defines and builds settings that
 * switch each of them off. One git run lists the matching keys, the parser collects the driver
 * names from them, and every name then gets a full set of overriding settings, whichever of its
 * keys was present. The values in the listing are ignored; only the names matter.
 */
#include "execution/git/git_driver_settings.h"

#include <chrono>
#include <set>
#include <string>

namespace tessarune {
namespace {

// git reads its configuration and answers at once.
constexpr std::chrono::seconds kDriverListingLimit{10};

// The middle part needs at least one character and may hold dots. A two-part key such as
// `diff.external` does not match.
constexpr std::string_view kDriverKeys = "^(filter|diff)\\..+\\.(clean|smudge|process|required|command|textconv)$";

// Sets, because a driver with several keys appears several times in the listing but needs its
// settings once.
struct DriverNames {
  std::set<std::string> filters;
  std::set<std::string> diffs;
};

// "<section>.<name>.<variable>": the name (which may hold dots) under the section.
void note_driver(std::string_view key, DriverNames& names) {
  const std::size_t first = key.find('.');
  const std::size_t last = key.rfind('.');
  // Leaves out keys without a name between the dots: `filter.clean` has a single dot, and in
  // `filter..clean` the dots are at 6 and 7.
  if (first == std::string_view::npos || last <= first + 1) return;
  const std::string_view section = key.substr(0, first);
  const std::string name(key.substr(first + 1, last - first - 1));
  if (section == "filter") names.filters.insert(name);
  if (section == "diff") names.diffs.insert(name);
}

}  // namespace

std::vector<GitConfigSetting> git_driver_settings_from_listing(std::string_view listing) {
  DriverNames names;
  for (std::size_t start = 0; start < listing.size();) {
    std::size_t end = listing.find('\0', start);
    // A last entry without its NUL is still taken, up to the end of the listing.
    if (end == std::string_view::npos) end = listing.size();
    const std::string_view entry = listing.substr(start, end - start);
    note_driver(entry.substr(0, entry.find('\n')), names);
    start = end + 1;
  }
  std::vector<GitConfigSetting> settings;
  for (const std::string& name : names.filters) {
    for (std::string_view command : {"clean", "smudge", "process"})
      settings.push_back({"filter." + name + "." + std::string(command), ""});
    // git treats a required filter that has no working command as an error, so emptying the
    // commands alone would make the run fail.
    settings.push_back({"filter." + name + ".required", "false"});
  }
  for (const std::string& name : names.diffs) {
    settings.push_back({"diff." + name + ".command", ""});
    settings.push_back({"diff." + name + ".textconv", ""});
  }
  return settings;
}

// Only the arguments of `git` are replaced; the program, folder and environment should be those of
// the run to be protected, or other drivers would be listed.
Result<std::vector<GitConfigSetting>> read_git_driver_settings(ChildCommand git) {
  git.args = {"config", "-z", "--get-regexp", std::string(kDriverKeys)};
  Result<RunningChild> child = RunningChild::start(git);
  if (!child) return fail("SECURITY_BLOCKED", "Cannot read the git configuration's drivers: " + child.error());
  CollectionOutcome outcome = child->collect(CollectLimits{kDriverListingLimit});
  if (outcome.end != CollectionEnd::completed || !outcome.output)
    return fail("SECURITY_BLOCKED", "Cannot read the git configuration's drivers: git did not answer in time");
  const CommandOutput& output = *outcome.output;
  // 1: no entry matched; anything else but 0: the configuration is broken for the run too.
  if (!output.exit || output.exit->code != 0) return std::vector<GitConfigSetting>();
  // A driver lost in the cut would get no settings and stay active, so a partial listing is
  // refused.
  if (output.stdout_stream.truncated)
    return fail("SECURITY_BLOCKED", "The git configuration defines more drivers than a run can switch off");
  return git_driver_settings_from_listing(output.stdout_stream.bytes);
}

}  // namespace tessarune

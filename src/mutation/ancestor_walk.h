#pragma once
// The walk from a path that does not exist (yet) up to its nearest existing
// ancestor. Both path resolvers use it: the path then stands for that ancestor's
// canonical form with the missing names appended again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tessarune {

// How the walk asks whether a path exists: through its links (the metadata can be
// read following them), or by the last name itself (a dangling link exists).
enum class ExistenceTest : std::uint8_t { follow_links, final_name_itself };

bool path_exists(const std::filesystem::path& path, ExistenceTest test);

struct ExistingAncestor {
  // As written (not canonical); `requested` itself when it exists.
  std::filesystem::path ancestor;
  // The names below the ancestor that do not exist, leaf last. "." components and
  // repeated or trailing separators are no names.
  std::vector<std::filesystem::path> missing;
};

// None when nothing up to the root exists, or when a missing name is "..": a
// parent reference can only be resolved inside something that exists.
std::optional<ExistingAncestor> find_existing_ancestor(const std::filesystem::path& requested, ExistenceTest test);

// `canonical_ancestor` with the missing names appended in their order.
std::filesystem::path append_missing_names(std::filesystem::path canonical_ancestor,
                                           const std::vector<std::filesystem::path>& missing);

}  // namespace tessarune

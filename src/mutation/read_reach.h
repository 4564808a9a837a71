#pragma once
// What one read works against: the effective roots in canonical form and the
// places no read reaches (the product's own folders, the gh configuration). Taken
// once per read; nothing is cached between reads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mutation/protected_locations.h"
#include "mutation/read_policy.h"
#include "records/result.h"

namespace tessarune {

class ReadReach {
 public:
  // The roots canonicalised (those that fail are left out) and the protected places
  // (by default as the environment names them now).
  static ReadReach of(const std::vector<std::string>& effective_roots,
                      ProtectedLocations protected_places = ProtectedLocations::of_current_user());
  ReadReach(std::vector<std::filesystem::path> canonical_roots, ProtectedLocations protected_places);

  const std::vector<std::filesystem::path>& roots() const { return roots_; }
  bool has_roots() const { return !roots_.empty(); }

  // The first root (in order) that contains the canonical path.
  std::optional<std::filesystem::path> containing_root(const std::optional<std::filesystem::path>& canonical) const;
  // Inside a root and in no protected place: what listing, searching and
  // inspecting may reach.
  bool reaches(const std::filesystem::path& canonical) const;
  bool is_protected(const std::filesystem::path& canonical) const { return protected_.covers(canonical); }

  // The read policy, with every path in a protected place sensitive.
  ReadPolicyVerdict verdict(const std::filesystem::path& path) const;

 private:
  std::vector<std::filesystem::path> roots_;
  ProtectedLocations protected_;
};

// Fills `readable` and `blocked_reason` of a reported entry (a DirectoryEntry, a
// FileStat): the policy's verdict for a file, readable for anything else.
template <class Entry>
void set_read_verdict(Entry& entry, bool is_file, const ReadReach& reach, const std::filesystem::path& path) {
  ReadPolicyVerdict verdict = is_file ? reach.verdict(path) : ReadPolicyVerdict{};
  entry.readable = verdict.readable;
  entry.blocked_reason = std::move(verdict.blocked_reason);
}

// Where a protected place stands for a read: out of reach like a place outside the
// roots (listing, searching, inspecting), or inside them and left to the read
// policy, which finds it sensitive (read_file).
enum class ProtectedPlaces : std::uint8_t { out_of_reach, left_to_policy };

// The texts with which a read refuses its requested path.
struct ReadRefusals {
  std::string_view not_found;  // it has no canonical form
  std::string_view outside;    // no root holds it
};

struct ReadStart {
  std::filesystem::path canonical;
  ReadReach reach;
};

// The common start of the four reads: "No Allowed Roots are configured" for an
// empty roots list, then the requested path's canonical form and its reach.
Result<ReadStart> begin_read(const std::string& requested, const std::vector<std::string>& roots,
                             const ProtectedLocations& protected_places, ProtectedPlaces places,
                             const ReadRefusals& refusals);

}  // namespace tessarune

/*
 * Declares plain data holders that the caller fills in, the table that ties section kinds to their
 * texts, and the functions that turn them into JSON. A ContextBundle owns everything below it by
 * value: its sections, its provenance and, when present, a RetrievalTrace with its evidence items,
 * so copying a bundle copies all of its text. The serialize functions rely on the
 * write_json_fields overload of each type, so a new member reaches the JSON once it is listed
 * there too.
 */
#pragma once
// The budgeted summary of a workspace that build_context answers with
// (ContextBundle), its sections, provenance and the optional disclosure of how the
// evidence was ranked (RetrievalTrace). Built only as JSON values; absent optional
// members are left out.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/enum_texts.h"
#include "records/json/value.h"
#include "records/record_fields.h"

namespace tessarune {

// The enumerator's number is its index in the table below, so both must keep the same order and
// length: git_drift is 5 and takes texts[5]. The lookup has no range check, so a new last kind
// without a text would read past the array.
enum class ContextSectionKind : std::uint8_t {
  workspace_header,
  active_task,
  dev_state_summary,
  instruction_docs,
  active_memories,
  git_drift,
  recent_events,
};

template <>
struct EnumTexts<ContextSectionKind> {
  static constexpr std::array<std::string_view, 7> texts{"workspace_header", "active_task",     "dev_state_summary",
                                                         "instruction_docs", "active_memories", "git_drift",
                                                         "recent_events"};
};

struct ContextSection {
  ContextSectionKind kind = ContextSectionKind::workspace_header;
  std::string title;
  std::uint64_t token_estimate = 0;
  // Stored apart from content and not derived from its length here, so the two must be set
  // together.
  std::uint64_t byte_count = 0;
  bool truncated = false;
  std::string content;
};

struct ContextProvenance {
  std::string workspace_id;
  std::string canonical_root;
  std::optional<std::string> selected_task_id;
  std::optional<std::string> anchor_checkpoint_id;
  // Optional, so an absent event number stays distinct from 0, which is written as a value.
  std::optional<std::int64_t> first_event_seq;
  std::optional<std::int64_t> last_event_seq;
  std::vector<std::string> included_memory_ids;
  std::optional<std::string> repo_fingerprint;
  bool retrieval_partial = false;
  std::uint64_t retrieval_total_count = 0;
};

struct RetrievalEvidenceItem {
  std::string evidence_ref;
  std::string section;
  // rank and score are optional on their own, so an item can carry one without the other.
  std::optional<std::uint32_t> rank;
  std::optional<double> score;  // null when present but not finite
  std::string decision;         // "included" or "excluded"
  std::string reason_code;
  std::uint64_t token_estimate = 0;
  bool tombstoned = false;
};

struct RetrievalTrace {
  std::string algorithm_version;
  std::uint64_t candidate_count = 0;
  std::uint64_t included_count = 0;
  std::uint64_t tombstone_filtered_count = 0;
  std::uint64_t budget_excluded_count = 0;
  std::uint64_t irrelevant_excluded_count = 0;
  std::vector<std::string> included_refs;
  std::vector<RetrievalEvidenceItem> trace;
};

struct ContextBundle {
  std::string workspace_id;
  std::string compiled_markdown;
  std::vector<ContextSection> sections;
  std::uint64_t total_tokens = 0;
  std::uint64_t budget_tokens = 0;
  bool truncated = false;
  std::string evidence_health;
  std::string current_journal_health;
  std::optional<std::string> anchor_journal_health;
  std::vector<std::string> warnings;
  bool retrieval_partial = false;
  std::uint64_t retrieval_total_count = 0;
  ContextProvenance provenance;
  // Empty by default, and then the bundle's JSON has no disclosure key at all.
  std::optional<RetrievalTrace> disclosure;
};

inline JsonValue format_context_section_kind(ContextSectionKind kind) { return enum_json_value(kind); }
// A kind named by a JSON string value; any other text fails with the unknown-variant error.
Result<ContextSectionKind> deserialize_context_section_kind(const JsonValue& value);

void write_json_fields(const ContextSection& section, JsonFieldSink& sink);
void write_json_fields(const ContextProvenance& provenance, JsonFieldSink& sink);
void write_json_fields(const RetrievalEvidenceItem& item, JsonFieldSink& sink);
void write_json_fields(const RetrievalTrace& trace, JsonFieldSink& sink);
void write_json_fields(const ContextBundle& bundle, JsonFieldSink& sink);

JsonValue serialize_context_section(const ContextSection& section);
JsonValue serialize_context_provenance(const ContextProvenance& provenance);
JsonValue serialize_retrieval_evidence_item(const RetrievalEvidenceItem& item);
JsonValue serialize_retrieval_trace(const RetrievalTrace& trace);
JsonValue serialize_context_bundle(const ContextBundle& bundle);

}  // namespace tessarune

/*
 * Lists the members and keys of each context record's JSON object and turns a record into a JSON
 * value on request. A serialize function hands its record to record_json_value, and the
 * write_json_fields overload for that type names the members on a sink. Nested records go to the
 * sink through record and record_list, so the bundle's object carries its sections, provenance and
 * disclosure inside it. Section kinds can also be read back; the other types are written but not
 * read here.
 */
#include "records/context_bundle_records.h"

namespace tessarune {

Result<ContextSectionKind> deserialize_context_section_kind(const JsonValue& value) {
  // The value is matched against the texts in EnumTexts byte for byte, so "git_drift" is accepted
  // and "Git_Drift" fails.
  return read_json_value<ContextSectionKind>(value);
}

void write_json_fields(const ContextSection& section, JsonFieldSink& sink) {
  sink.string("kind", enum_text(section.kind));
  sink.string("title", section.title);
  sink.u64("token_estimate", section.token_estimate);
  sink.u64("byte_count", section.byte_count);
  sink.boolean("truncated", section.truncated);
  sink.string("content", section.content);
}

void write_json_fields(const ContextProvenance& provenance, JsonFieldSink& sink) {
  sink.string("workspace_id", provenance.workspace_id);
  sink.string("canonical_root", provenance.canonical_root);
  sink.string_if_present("selected_task_id", provenance.selected_task_id);
  sink.string_if_present("anchor_checkpoint_id", provenance.anchor_checkpoint_id);
  // The two event numbers are independent optionals: with a first_event_seq of 12 and no last one,
  // the object has the first key and lacks the second.
  sink.i64_if_present("first_event_seq", provenance.first_event_seq);
  sink.i64_if_present("last_event_seq", provenance.last_event_seq);
  sink.string_list("included_memory_ids", provenance.included_memory_ids);
  sink.string_if_present("repo_fingerprint", provenance.repo_fingerprint);
  sink.boolean("retrieval_partial", provenance.retrieval_partial);
  sink.u64("retrieval_total_count", provenance.retrieval_total_count);
}

void write_json_fields(const RetrievalEvidenceItem& item, JsonFieldSink& sink) {
  sink.string("evidence_ref", item.evidence_ref);
  sink.string("section", item.section);
  sink.u32_if_present("rank", item.rank);
  sink.f64_if_present("score", item.score);
  sink.string("decision", item.decision);
  sink.string("reason_code", item.reason_code);
  sink.u64("token_estimate", item.token_estimate);
  sink.boolean("tombstoned", item.tombstoned);
}

void write_json_fields(const RetrievalTrace& trace, JsonFieldSink& sink) {
  sink.string("algorithm_version", trace.algorithm_version);
  sink.u64("candidate_count", trace.candidate_count);
  sink.u64("included_count", trace.included_count);
  sink.u64("tombstone_filtered_count", trace.tombstone_filtered_count);
  sink.u64("budget_excluded_count", trace.budget_excluded_count);
  sink.u64("irrelevant_excluded_count", trace.irrelevant_excluded_count);
  sink.string_list("included_refs", trace.included_refs);
  // The outer object has a member that is also called trace; it holds the list of evidence items.
  sink.record_list("trace", trace.trace);
}

void write_json_fields(const ContextBundle& bundle, JsonFieldSink& sink) {
  sink.string("workspace_id", bundle.workspace_id);
  sink.string("compiled_markdown", bundle.compiled_markdown);
  sink.record_list("sections", bundle.sections);
  sink.u64("total_tokens", bundle.total_tokens);
  sink.u64("budget_tokens", bundle.budget_tokens);
  sink.boolean("truncated", bundle.truncated);
  sink.string("evidence_health", bundle.evidence_health);
  sink.string("current_journal_health", bundle.current_journal_health);
  sink.string_if_present("anchor_journal_health", bundle.anchor_journal_health);
  sink.string_list("warnings", bundle.warnings);
  // These two values come from the bundle itself, while provenance writes its own pair under the
  // same names. Nothing here compares them, so whoever fills the bundle must set both.
  sink.boolean("retrieval_partial", bundle.retrieval_partial);
  sink.u64("retrieval_total_count", bundle.retrieval_total_count);
  sink.record("provenance", bundle.provenance);
  sink.record_if_present("disclosure", bundle.disclosure);
}

JsonValue serialize_context_section(const ContextSection& section) { return record_json_value(section); }
JsonValue serialize_context_provenance(const ContextProvenance& provenance) { return record_json_value(provenance); }
JsonValue serialize_retrieval_evidence_item(const RetrievalEvidenceItem& item) { return record_json_value(item); }
JsonValue serialize_retrieval_trace(const RetrievalTrace& trace) { return record_json_value(trace); }
JsonValue serialize_context_bundle(const ContextBundle& bundle) { return record_json_value(bundle); }

}  // namespace tessarune

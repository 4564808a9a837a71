#pragma once
// The secrets that no text of this process may show while it knows them: once a
// credential (the user's GitHub token) has been found, its forms are replaced in the
// output of every later run, not only of the runs that carried it, and in every
// text the app answers with or stores (result envelopes, result snapshots, the
// harness's texts). Kept in memory only.

#include <string>
#include <string_view>
#include <vector>

#include "records/json/value.h"
#include "secrets/output_redaction.h"

namespace tessarune {

// Adds the forms of one secret, in the order they must be replaced (a form that
// holds another comes before it). A form already known is not added again.
void remember_output_secret(const std::vector<SecretForm>& forms);

// Every form known now, in the order they were added.
std::vector<SecretForm> known_output_secret_forms();

// `text` with every known form replaced by its marker; unchanged while none is known.
std::string redact_known_output_secrets(std::string_view text);

// `value` with the known forms replaced in every string and member name, at any
// depth; handed back as it is while none is known.
JsonValue redact_known_output_secrets(JsonValue value);

}  // namespace tessarune

#pragma once
// The secrets that no program's output may show while this process knows them:
// once a credential (the user's GitHub token) has been found, its forms are
// replaced in the output of every later run, not only of the runs that carried it.
// Kept in memory only.

#include <vector>

#include "execution/output_redaction.h"

namespace tessarune {

// Adds the forms of one secret, in the order they must be replaced (a form that
// holds another comes before it). A form already known is not added again.
void remember_output_secret(const std::vector<SecretForm>& forms);

// Every form known now, in the order they were added.
std::vector<SecretForm> known_output_secret_forms();

}  // namespace tessarune

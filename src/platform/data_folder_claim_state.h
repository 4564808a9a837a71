#pragma once
// Whether this start holds the claim on the product's data folder (the lock that
// lets one instance run per folder), for the parts that must not make the folder
// when another start may own it: the sandbox of a program the agent runs makes the
// protected folders that do not exist yet, the data folder only under the claim.

namespace tessarune {

// Set by the start once it has taken the claim; false until then.
void set_data_folder_claimed(bool claimed);
bool data_folder_claimed();

}  // namespace tessarune

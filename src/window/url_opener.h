#pragma once
// Hands web, mail and telephone addresses to the system's default handler.

#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "records/result.h"

namespace tessarune {

// True for http, https, mailto and tel addresses (the scheme compared without case).
bool is_external_link(std::string_view uri);

// Opens `uri` with the default handler; other schemes are refused, so an address
// from outside cannot start an arbitrary program.
Result<void> open_external_link(GtkWindow* parent, const std::string& uri);

}  // namespace tessarune

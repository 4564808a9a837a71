#pragma once
// The scripts the window puts into the page's main frame before the page's own.
//
// The page sees `window.tessarune` (invoke, listen, pickFolder, openUrl, writeClipboard),
// defined in the page's own script world. The channel to the program lives in a
// separate script world that only these scripts enter, and only in the main frame;
// the two talk over a private message port, so no other frame can reach the
// program's message channel.

#include <string_view>

namespace tessarune {

// The script world that holds the message channel.
inline constexpr std::string_view kShellWorldName = "tessarune-shell";
// The message channel's name in that world.
inline constexpr std::string_view kShellChannelName = "tessarune";

// The `window.tessarune` object, in the page's world.
std::string_view page_bindings_script();
// The relay between the page's world and the message channel, in the shell world.
std::string_view shell_relay_script();

// The script (run in the shell world) that delivers one event: `event_literal`
// and `payload_literal` are JSON string literals, the payload's text being JSON.
std::string event_delivery_script(std::string_view event_literal, std::string_view payload_literal);

}  // namespace tessarune

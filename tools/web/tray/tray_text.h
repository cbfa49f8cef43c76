// The texts the tray shows: its tooltip, within the shell's limit.
#pragma once

#include <string>

#include "tools/web/state/state.h"

namespace zentrel::web::tray {

// The shell keeps 127 characters of a tooltip (and its final zero).
const size_t kTooltipCharacters = 127;

// What plays, for the tooltip: the program's name, then the player's
// now-playing text (or that it is paused, stopped, not running), cut with
// "…" to the limit, never through a character.
std::wstring TooltipText(const PlayerState& state, bool phonesOn);

// text cut to at most limit UTF-16 units, the last of them "…", without
// splitting a surrogate pair.
std::wstring Shorten(const std::wstring& text, size_t limit);

}  // namespace zentrel::web::tray

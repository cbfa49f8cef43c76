// "Start with Windows": the current user's Run value, named
// "Zentrel Remote Web", whose data is this program's quoted full path. The
// installer's "Start it when I log in" writes the same value and the
// uninstaller removes it.
#pragma once

#include <string>

namespace zentrel::web::tray {

extern const wchar_t kRunValueName[];

// The value exists (for this program or another copy of it).
bool StartsWithWindows();
// Writes the value for this program (on) or removes it (off); false and
// error when the registry refuses.
bool SetStartWithWindows(bool on, std::string& error);

}  // namespace zentrel::web::tray

// "Start with Windows": the current user's Run value of this program's
// folder, "Zentrel Remote Web (XXXXXXXX)", whose data is this program's
// quoted full path. XXXXXXXX is the folder key, the same one that names the
// folder's Add/Remove Programs entry, so that each player folder's program
// starts at log-on on its own. The installer's "Start it when I log in"
// writes the same value and the uninstaller removes it.
#pragma once

#include <string>

namespace zentrel::web::tray {

// The name every Run value of ours began with; installers before one value
// per folder wrote it alone, for whichever folder was installed last.
extern const wchar_t kSharedRunValueName[];

// The 8 hex digits that stand for a folder however it is spelt: the shell's
// HashData over its full, long, lower-cased path (as the installer hashes
// the companion folder).
std::wstring FolderKey(const std::wstring& folder);
// The folder this program runs from.
std::wstring ThisProgramFolder();
// The Run value name of the program in a folder.
std::wstring RunValueNameFor(const std::wstring& folder);

// This program's value exists.
bool StartsWithWindows();
// Writes the value for this program (on) or removes it (off); either way
// the shared value goes when it starts this program. False and error when
// the registry refuses.
bool SetStartWithWindows(bool on, std::string& error);

}  // namespace zentrel::web::tray

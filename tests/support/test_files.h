// Files and paths for tests that work with real files.
#pragma once

#include <string>

// The Windows path of a host path that CMake handed to a test: under Wine a
// Unix path becomes the Windows path of the same file (Z:\...); any other
// path only has its slashes turned into backslashes.
std::string WindowsPath(std::string path);

// A playlist of three entries: one fully tagged (its album picture, "Blue
// Hours.jpg", belongs in the folder a\ beside the playlist), one with a
// title only, one with nothing at all.
extern const char kTaggedPlaylist[];

// Writes text to a new file, replacing one that exists; a test failure when
// the file cannot be made.
void WriteTextFile(const std::string& path, const std::string& text);

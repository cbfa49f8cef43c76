// Files and paths for tests that work with real files.
#pragma once

#include <string>

// The Windows path of a host path that CMake handed to a test: under Wine a
// Unix path becomes the Windows path of the same file (Z:\...); any other
// path only has its slashes turned into backslashes.
std::string WindowsPath(std::string path);

// Writes text to a new file, replacing one that exists; a test failure when
// the file cannot be made.
void WriteTextFile(const std::string& path, const std::string& text);

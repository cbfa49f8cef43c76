// remotectl's output: UTF-8 text inside, written as UTF-16 to a console and
// as UTF-8 bytes to pipes and files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Writes text to STD_OUTPUT_HANDLE or STD_ERROR_HANDLE at once. False when
// the write failed, e.g. because the pipe's reader has gone.
bool Write(DWORD stream, const std::string& text);

bool Print(const std::string& text);
bool PrintLine(const std::string& line);

// True when stdout is a pipe whose reader has gone, found without writing
// anything: a zero-byte write fails on such a pipe. Where that cannot tell
// (a Unix pipe under Wine takes a zero-byte write as written), false, and
// the next real write fails instead.
bool OutputReaderHasGone();

// One line on stderr with "remotectl: " before it; nothing for an empty
// message.
void Complain(const std::string& message);

// The lines, each ended by "\n".
std::string Join(const std::vector<std::string>& lines);

// Which endpoint windows a command is for: the one FindWindowA finds, every
// one, or those that -p's selectors (executable names, process ids) name.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tools/endpoint/endpoint.h"

// The players the command is for: every one (-a, -l) or one. Throws the
// no-player failure when there are none.
std::vector<zentrel::Player> SelectPlayers(const std::vector<std::string>& selectors, bool all);

// -l: a line per player (process id, executable, play state) on stdout.
int ListPlayers(const std::vector<std::string>& selectors, UINT timeoutMs);

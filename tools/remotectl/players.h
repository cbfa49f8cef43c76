// Which endpoint windows a command is for: the one FindWindowA finds, every
// one, or those that -p's selectors name (executable names, NAME.instancePID,
// process ids, %any), less those that -i names.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tools/endpoint/endpoint.h"

struct PlayerChoice {
    std::vector<std::string> selectors;  // -p, in order
    std::vector<std::string> ignored;    // -i
    // -p's and -i's values before they were split at commas: an executable
    // may have a comma in its name (a,b.exe), and -l's a,b.instancePID must
    // lead back to it.
    std::string wholeSelector;
    std::string wholeIgnored;
};

// %any, in any case, as names are: the selector for every player.
bool IsAnyPlayer(const std::string& selector);

// The players the command is for: every one (-a, -l), in the order of -p's
// selectors, or the first of them. Throws the no-player failure when there
// are none.
std::vector<zentrel::Player> SelectPlayers(const PlayerChoice& choice, bool all);

// -l: a line per player on stdout: its instance name (which -p takes),
// process id, executable and play state.
int ListPlayers(const PlayerChoice& choice, UINT timeoutMs);

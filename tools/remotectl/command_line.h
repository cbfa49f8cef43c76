// The command line: options (anywhere on the line, getopt's clusters and
// joined values, "--" to end them), the verb and its arguments, all read
// and checked before any player is looked for.
#pragma once

#include <string>
#include <vector>

#include "tools/remotectl/request.h"

// Reads the words (the arguments after the program's name, UTF-8) into the
// request. False, with error set to one line naming the fault, for bad
// input; a word such as "-5" is a relative number, not an option.
bool ParseCommandLine(const std::vector<std::string>& words, Request& request, std::string& error);

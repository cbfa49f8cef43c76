// The verbs: the table of what each takes, sends and prints, and running
// one on one player.
#pragma once

#include <string>

#include "tools/remotectl/request.h"

// The verb of that name, or null.
const Verb* FindVerb(const std::string& name);

// "status, volume, ...": the verbs that print what they read.
std::string QueryVerbNames();

// What the request's verb prints, read from the player (with --format: the
// template expanded). An output of the current entry's values describes one
// track: it is read again while the entry changed under it, a few times at
// most, and then fails.
Output Describe(const Connection& connection, const Request& request);

// Runs the request's verb on one player: acts, or prints what it reads.
// Returns the exit code; a failure on the way is thrown.
int RunOn(const Connection& connection, const Request& request);

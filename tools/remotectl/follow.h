// --follow: the request's output printed again each time it changes.
#pragma once

#include "tools/remotectl/request.h"

// Prints the output, and again whenever it changes, until interrupted or
// until stdout's reader has gone (then 0, as an interruption). While no
// player runs (or the one followed has closed) the output is an empty line,
// and the next player that appears is followed. A player that stalls, or a
// title lock held too long, shows nothing new: the output stays as it was
// until the player answers again.
int Follow(const Request& request);

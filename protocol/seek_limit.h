// The largest position a seek can name, for every program that checks one
// before it reaches the plug-in (portable: no Windows header).
#pragma once

#include <climits>

namespace zentrel {

// The plug-in hands the seconds on to the player as milliseconds, in 32
// bits.
const long long kMaxSeekSeconds = INT_MAX / 1000;

}  // namespace zentrel

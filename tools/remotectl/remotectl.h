// Errors: a verb that cannot go on throws a Failure carrying its exit class
// and one line for stderr; main() prints that line and returns the class.
// Bad input never throws: the command line parser returns false with the
// line, before any player is looked for, and main() returns EXIT_USAGE.
#pragma once

#include <string>

// remotectl's exit classes. Every failure is non-zero, so a script written
// for playerctl (`if ! remotectl ...`) reads them all as failed; the
// numbers tell a script which kind of failure it was.
enum ExitCode {
    EXIT_DONE = 0,
    EXIT_NO_VALUE = 1,
    EXIT_USAGE = 2,
    EXIT_NO_PLAYER = 3,
    EXIT_NO_ANSWER = 4,
};

// Thrown when a verb cannot go on: the exit code and the line for stderr.
struct Failure {
    int exitCode = EXIT_NO_ANSWER;
    std::string message;      // without "remotectl: "; empty: nothing to say
    bool playerGone = false;  // the endpoint window closed while we asked
    // The player stalled, or another controller kept the title lock: asking
    // again later may succeed (--follow waits such a failure out).
    bool transient = false;
};

// The line for no endpoint window at all.
Failure NoPlayerFailure();

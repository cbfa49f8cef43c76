// remotectl's usage line and its --help text.
#pragma once

// One line, after a usage error.
extern const char kUsage[];

// Every verb, option and exit code.
extern const char kHelp[];

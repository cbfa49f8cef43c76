// The command line as remotectl reads it: the verb, its arguments as they
// were checked, and the options; and the table entry that says what a verb
// takes, does and prints.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tools/remotectl/format.h"
#include "tools/remotectl/players.h"
#include "tools/remotectl/properties.h"

class Connection;

enum SwitchAction { SWITCH_SHOW, SWITCH_ON, SWITCH_OFF, SWITCH_TOGGLE };

// A number given to volume, level or position: absolute or a change, whole
// or with a decimal point.
struct Amount {
    bool relative = false;
    bool fraction = false;
    double value = 0;  // signed
};

struct Verb;

// The command line, read and checked.
struct Request {
    const Verb* verb = nullptr;
    std::vector<std::string> arguments;
    bool help = false;
    bool version = false;
    bool listAll = false;
    bool allPlayers = false;
    PlayerChoice players;  // -p and -i
    bool follow = false;
    bool hasInterval = false;
    bool hasFormat = false;
    std::string formatText;
    format::Template format;
    UINT timeoutMs = 3000;
    UINT intervalMs = 500;

    // What the verb's arguments say.
    bool hasChange = false;  // volume, level, position: a value to set
    Amount amount;
    SwitchAction switchAction = SWITCH_SHOW;
    bool trackLoop = false;
    int number = -1;  // rating to set (-1: print it), playlist index
    std::vector<const Property*> keys;
    UINT message = 0;  // send
    WPARAM wParam = 0;
};

// What a verb that reads prints; it can be followed and formatted.
struct Output {
    std::vector<std::string> lines;
    bool hasValue;
};

struct Verb {
    const char* name;
    const char* synopsis;
    int minArguments;
    int maxArguments;
    UINT message;  // the command to send; shuffle and repeat: the query
    UINT toggle;   // shuffle and repeat: the toggle
    // Reads the verb's arguments into the request, or says what is wrong.
    bool (*check)(Request& request, std::string& error);
    // What the verb does with arguments (or always, without a query) ...
    int (*act)(const Connection& connection, const Request& request);
    // ... and what it prints without them.
    Output (*query)(const Connection& connection, const Request& request);
};

// True when the verb prints what it reads rather than acting.
inline bool UsesQuery(const Request& request)
{
    const Verb& verb = *request.verb;
    return verb.query != nullptr && (verb.act == nullptr || request.arguments.empty());
}

// remotectl.exe: controls a running player through the remote plug-in's
// endpoint window, from the command line.
//
// The whole command line is read and checked before the endpoint window is
// even looked for, so that bad input is refused with nothing sent. Then one
// verb runs: it sends its messages, prints what came back and returns the
// exit code.
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "remote/message_plan.h"
#include "tools/endpoint/endpoint.h"
#include "tools/remotectl/endpoint.h"

namespace {

const char kUsage[] =
    "usage: remotectl [OPTIONS] VERB [ARGUMENTS]   (remotectl --help lists them)\n";

const char kHelp[] =
    "usage: remotectl [OPTIONS] VERB [ARGUMENTS]\n"
    "\n"
    "Controls a running Winamp player through its remote plug-in, whose hidden window\n"
    "of class " ENDPOINT_CLASS_NAME
    " it finds and sends messages to.\n"
    "\n"
    "Verbs:\n"
    "  play, pause, play-pause, stop, next, previous\n"
    "                           the player's buttons\n"
    "  open                     open the player's file dialog\n"
    "  exit-player              close the player\n"
    "  status                   print Playing or Not playing; a paused player is Not\n"
    "                           playing, as the plug-in cannot tell paused from stopped\n"
    "  volume [LEVEL]           print the volume, or set it to LEVEL on the scale from 0\n"
    "                           to the top the plug-in reports (255); +N and -N change\n"
    "                           it by N; levels beyond the scale are clamped to it\n"
    "  position [SECONDS]       print the play position in whole seconds, or seek to\n"
    "                           SECONDS; +N and -N seek relative to the position\n"
    "  length                   print the current track's length in seconds (0: none)\n"
    "  shuffle [on|off|toggle]  print On or Off, or change shuffle\n"
    "  repeat [on|off|toggle]   print On or Off, or change repeat\n"
    "  rating [0-5]             print or set the current entry's rating\n"
    "  metadata [KEY]           print the value of KEY for the current entry, or every\n"
    "                           key that has a value as \"key value\" lines. KEY is one\n"
    "                           of title, artist, album, genre, year, track, length (as\n"
    "                           m:ss), art (the album picture's path), now-playing (the\n"
    "                           playlist title)\n"
    "  playlist                 print every entry as INDEX<TAB>TITLE; the current\n"
    "                           entry's line ends in <TAB>*\n"
    "  play-entry INDEX         start the entry INDEX, in the player's own numbering,\n"
    "                           as playlist prints it: the first entry is 0\n"
    "  send NUMBER [WPARAM]     send any message (decimal or 0x hex), print its result\n"
    "                           and then the window's title; for debugging\n"
    "\n"
    "Options:\n"
    "  --format TEMPLATE        metadata: print TEMPLATE with each {{KEY}} replaced by\n"
    "                           its value (empty when none), e.g. '{{artist}} - {{title}}'\n"
    "  --follow                 status, metadata: print again each time the output\n"
    "                           changes, until interrupted or the player closes\n"
    "  --interval MS            how often --follow asks, in milliseconds (default 500)\n"
    "  --timeout MS             how long to wait for each answer (default 3000)\n"
    "  --help, --version\n"
    "\n"
    "Exit codes: 0 done; 1 no value (or no such playlist entry); 2 usage error;\n"
    "3 no player with the remote plug-in is running; 4 the player did not answer in time.\n";

// The largest position whose milliseconds the plug-in can still hand on in
// 32 bits.
const long long kMaxSeekSeconds = INT_MAX / 1000;

// ---------------------------------------------------------------- output

// Writes UTF-8 text to stdout at once. A console shows bytes in its own
// (OEM) code page, so there the text goes as UTF-16; pipes and files get
// the UTF-8 bytes.
void Print(const std::string& text)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!text.empty() && GetConsoleMode(output, &mode)) {
        std::wstring wide = zentrel::FromUtf8(text);
        DWORD written = 0;
        WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, NULL);
        return;
    }
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

void PrintLine(const std::string& line)
{
    Print(line + "\n");
}

// ---------------------------------------------------------------- metadata keys

struct MetadataKey {
    const char* name;
    UINT message;
};

// In the order in which metadata without a KEY lists them.
const MetadataKey kMetadataKeys[] = {
    {"title", MR_TEXT_TITLE},   {"artist", MR_TEXT_ARTIST}, {"album", MR_TEXT_ALBUM},
    {"genre", MR_TEXT_GENRE},   {"year", MR_TEXT_YEAR},     {"track", MR_TEXT_TRACK},
    {"length", MR_TEXT_LENGTH}, {"art", MR_TEXT_ALBUM_ART}, {"now-playing", MR_TEXT_NOW_PLAYING},
};

const char kKeyList[] = "(keys: title artist album genre year track length art now-playing)";

const MetadataKey* FindKey(const std::string& name)
{
    for (const MetadataKey& key : kMetadataKeys) {
        if (name == key.name) return &key;
    }
    return nullptr;
}

// One piece of a --format template: literal text, or a key to replace.
struct FormatPiece {
    std::string text;
    const MetadataKey* key;
};

// ---------------------------------------------------------------- the request

enum SwitchAction { SWITCH_SHOW, SWITCH_ON, SWITCH_OFF, SWITCH_TOGGLE };

struct Verb;

// The command line, read and checked.
struct Request {
    const Verb* verb = nullptr;
    std::vector<std::string> arguments;
    bool help = false;
    bool version = false;
    bool follow = false;
    bool hasFormat = false;
    std::string formatText;
    UINT timeoutMs = 3000;
    UINT intervalMs = 500;

    // What the verb's arguments say.
    bool hasChange = false;  // volume, position: a value to set
    bool relative = false;   // ... given as +N or -N
    long long amount = 0;    // ... the value, or the signed change
    SwitchAction switchAction = SWITCH_SHOW;
    int number = -1;  // rating to set (-1: print it), playlist index
    const MetadataKey* key = nullptr;
    std::vector<FormatPiece> format;
    UINT message = 0;  // send
    WPARAM wParam = 0;
};

// What status and metadata print; they can be followed.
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
    // Either run, or describe for the verbs that print one Output.
    int (*run)(const Endpoint& endpoint, const Request& request);
    Output (*describe)(const Endpoint& endpoint, const Request& request);
};

// ---------------------------------------------------------------- numbers

// A plain decimal number of digits only. Numbers beyond INT_MAX count as
// INT_MAX: every scale here ends below it.
bool ParseDigits(const std::string& text, long long& value)
{
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) value = INT_MAX;
    }
    return true;
}

// A 32-bit value for send: decimal, 0x hexadecimal, or (when allowed) a
// negative decimal, which goes as its two's complement.
bool ParseMessageValue(const std::string& text, bool allowNegative, unsigned long& value)
{
    bool negative = allowNegative && !text.empty() && text[0] == '-';
    std::string digits = negative ? text.substr(1) : text;
    int base = 10;
    if (!negative && digits.size() > 2 && digits[0] == '0' &&
        (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    if (digits.empty() || digits.size() > 10) return false;
    for (char c : digits) {
        bool decimal = c >= '0' && c <= '9';
        bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!decimal && !(base == 16 && hex)) return false;
    }
    unsigned long long number = strtoull(digits.c_str(), nullptr, base);
    if (number > (negative ? 0x80000000ull : 0xFFFFFFFFull)) return false;
    value = static_cast<unsigned long>(negative ? 0x100000000ull - number : number) & 0xFFFFFFFFul;
    return true;
}

long long Clamp(long long value, long long low, long long high)
{
    return value < low ? low : value > high ? high : value;
}

// ---------------------------------------------------------------- argument checks

// volume and position: LEVEL, +N or -N.
bool CheckChange(Request& request, std::string& error)
{
    if (request.arguments.empty()) return true;
    const std::string& text = request.arguments[0];
    request.hasChange = true;
    request.relative = text[0] == '+' || text[0] == '-';
    if (!ParseDigits(request.relative ? text.substr(1) : text, request.amount)) {
        error = std::string(request.verb->name) + " takes a number, +N or -N, not '" + text + "'";
        return false;
    }
    if (text[0] == '-') request.amount = -request.amount;
    return true;
}

bool CheckSwitch(Request& request, std::string& error)
{
    if (request.arguments.empty()) return true;
    const std::string& text = request.arguments[0];
    if (text == "on") {
        request.switchAction = SWITCH_ON;
    } else if (text == "off") {
        request.switchAction = SWITCH_OFF;
    } else if (text == "toggle") {
        request.switchAction = SWITCH_TOGGLE;
    } else {
        error = std::string(request.verb->name) + " takes on, off or toggle, not '" + text + "'";
        return false;
    }
    return true;
}

bool CheckRating(Request& request, std::string& error)
{
    if (request.arguments.empty()) return true;
    const std::string& text = request.arguments[0];
    if (text.size() != 1 || text[0] < '0' || text[0] > '5') {
        error = "rating takes a number from 0 to 5, not '" + text + "'";
        return false;
    }
    request.number = text[0] - '0';
    return true;
}

bool ParseFormat(const std::string& format, std::vector<FormatPiece>& pieces, std::string& error)
{
    size_t at = 0;
    while (at < format.size()) {
        size_t open = format.find("{{", at);
        if (open == std::string::npos) open = format.size();
        if (open > at) pieces.push_back(FormatPiece{format.substr(at, open - at), nullptr});
        if (open == format.size()) break;
        size_t close = format.find("}}", open + 2);
        if (close == std::string::npos) {
            error = "--format has a '{{' without its '}}'";
            return false;
        }
        std::string name = format.substr(open + 2, close - open - 2);
        size_t first = name.find_first_not_of(' ');
        size_t last = name.find_last_not_of(' ');
        name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
        const MetadataKey* key = FindKey(name);
        if (key == nullptr) {
            error = "--format names an unknown key '" + name + "' " + kKeyList;
            return false;
        }
        pieces.push_back(FormatPiece{"", key});
        at = close + 2;
    }
    return true;
}

bool CheckMetadata(Request& request, std::string& error)
{
    if (request.hasFormat) {
        if (!request.arguments.empty()) {
            error = "metadata takes either a KEY or --format, not both";
            return false;
        }
        return ParseFormat(request.formatText, request.format, error);
    }
    if (request.arguments.empty()) return true;
    request.key = FindKey(request.arguments[0]);
    if (request.key == nullptr) {
        error = "unknown metadata key '" + request.arguments[0] + "' " + kKeyList;
        return false;
    }
    return true;
}

bool CheckIndex(Request& request, std::string& error)
{
    long long index = 0;
    if (!ParseDigits(request.arguments[0], index)) {
        error = "play-entry takes an INDEX, a number from 0, not '" + request.arguments[0] + "'";
        return false;
    }
    request.number = static_cast<int>(index);
    return true;
}

bool CheckSend(Request& request, std::string& error)
{
    unsigned long number = 0;
    unsigned long wParam = 0;
    if (!ParseMessageValue(request.arguments[0], false, number)) {
        error =
            "send takes a message NUMBER (decimal or 0x hex), not '" + request.arguments[0] + "'";
        return false;
    }
    if (request.arguments.size() > 1 && !ParseMessageValue(request.arguments[1], true, wParam)) {
        error = "send takes a 32-bit WPARAM, not '" + request.arguments[1] + "'";
        return false;
    }
    request.message = static_cast<UINT>(number);
    request.wParam = static_cast<WPARAM>(wParam);
    return true;
}

// ---------------------------------------------------------------- verbs

int RunCommand(const Endpoint& endpoint, const Request& request)
{
    Send(endpoint, request.verb->message);
    return EXIT_DONE;
}

// Results are signed 32-bit numbers.
int SendForNumber(const Endpoint& endpoint, UINT message)
{
    return static_cast<int>(Send(endpoint, message));
}

Output DescribeStatus(const Endpoint& endpoint, const Request&)
{
    // MR_IS_PLAYING answers 0 for paused and stopped alike.
    return Output{{Send(endpoint, MR_IS_PLAYING) == 1 ? "Playing" : "Not playing"}, true};
}

int RunVolume(const Endpoint& endpoint, const Request& request)
{
    if (!request.hasChange) {
        PrintLine(std::to_string(SendForNumber(endpoint, MR_VOLUME)));
        return EXIT_DONE;
    }
    // The plug-in hands any number on to the player, so the scale is kept here.
    long long top = SendForNumber(endpoint, MR_MAX_VOLUME);
    long long level = request.amount;
    if (request.relative) level += SendForNumber(endpoint, MR_VOLUME);
    Send(endpoint, MR_SET_VOLUME, static_cast<WPARAM>(Clamp(level, 0, top < 0 ? 0 : top)));
    return EXIT_DONE;
}

int RunPosition(const Endpoint& endpoint, const Request& request)
{
    if (!request.hasChange) {
        PrintLine(std::to_string(SendForNumber(endpoint, MR_POSITION_SECONDS)));
        return EXIT_DONE;
    }
    long long seconds = request.amount;
    if (request.relative) seconds += SendForNumber(endpoint, MR_POSITION_SECONDS);
    Send(endpoint, MR_SEEK_SECONDS, static_cast<WPARAM>(Clamp(seconds, 0, kMaxSeekSeconds)));
    return EXIT_DONE;
}

int RunLength(const Endpoint& endpoint, const Request&)
{
    PrintLine(std::to_string(SendForNumber(endpoint, MR_LENGTH_SECONDS)));
    return EXIT_DONE;
}

// shuffle and repeat. on and off read first, so that they never toggle a
// switch that is already where it should be.
int RunSwitch(const Endpoint& endpoint, const Request& request)
{
    const Verb& verb = *request.verb;
    if (request.switchAction == SWITCH_TOGGLE) {
        Send(endpoint, verb.toggle);
        return EXIT_DONE;
    }
    bool on = Send(endpoint, verb.message) != 0;
    if (request.switchAction == SWITCH_SHOW) {
        PrintLine(on ? "On" : "Off");
    } else if (on != (request.switchAction == SWITCH_ON)) {
        Send(endpoint, verb.toggle);
    }
    return EXIT_DONE;
}

int RunRating(const Endpoint& endpoint, const Request& request)
{
    if (request.number < 0) {
        PrintLine(std::to_string(SendForNumber(endpoint, MR_RATING)));
    } else {
        Send(endpoint, MR_SET_RATING_0 + request.number);
    }
    return EXIT_DONE;
}

// The value of one key, or false when the plug-in has none; an empty text
// (a playlist title that is empty) counts as none.
bool MetadataValue(const Endpoint& endpoint, const MetadataKey& key, std::string& value)
{
    value.clear();
    return RequestText(endpoint, key.message, value) && !value.empty();
}

std::string ExpandFormat(const Endpoint& endpoint, const std::vector<FormatPiece>& format)
{
    std::map<const MetadataKey*, std::string> values;  // each key asked once
    std::string line;
    for (const FormatPiece& piece : format) {
        if (piece.key == nullptr) {
            line += piece.text;
            continue;
        }
        auto found = values.find(piece.key);
        if (found == values.end()) {
            std::string value;
            MetadataValue(endpoint, *piece.key, value);
            found = values.emplace(piece.key, value).first;
        }
        line += found->second;
    }
    return line;
}

Output DescribeMetadata(const Endpoint& endpoint, const Request& request)
{
    Output output{{}, false};
    std::string value;
    if (request.hasFormat) {
        output.lines.push_back(ExpandFormat(endpoint, request.format));
        output.hasValue = true;
    } else if (request.key != nullptr) {
        if (MetadataValue(endpoint, *request.key, value)) output.lines.push_back(value);
    } else {
        for (const MetadataKey& key : kMetadataKeys) {
            if (!MetadataValue(endpoint, key, value)) continue;
            std::string name = key.name;
            output.lines.push_back(name + std::string(12 - name.size(), ' ') + value);
        }
    }
    if (!output.lines.empty()) output.hasValue = true;
    return output;
}

int RunPlaylist(const Endpoint& endpoint, const Request&)
{
    int count = SendForNumber(endpoint, MR_PL_COUNT);
    int current = SendForNumber(endpoint, MR_PL_CURRENT);
    for (int index = 0; index < count; ++index) {
        std::string line = std::to_string(index) + "\t" + RequestEntryTitle(endpoint, index);
        PrintLine(index == current ? line + "\t*" : line);
    }
    return EXIT_DONE;
}

int RunPlayEntry(const Endpoint& endpoint, const Request& request)
{
    int count = SendForNumber(endpoint, MR_PL_COUNT);
    if (request.number >= count) {
        if (count <= 0) {
            fprintf(stderr, "remotectl: no entry %d: the playlist is empty\n", request.number);
        } else {
            fprintf(stderr, "remotectl: no entry %d: the playlist's entries are 0 to %d\n",
                    request.number, count - 1);
        }
        return EXIT_NO_VALUE;
    }
    Send(endpoint, MR_PL_PLAY_ENTRY, static_cast<WPARAM>(request.number));
    return EXIT_DONE;
}

int RunSend(const Endpoint& endpoint, const Request& request)
{
    std::string title;
    LRESULT result = SendThenReadTitle(endpoint, request.message, request.wParam, title);
    PrintLine("result " + std::to_string(static_cast<int>(result)));
    PrintLine("title " + title);
    return EXIT_DONE;
}

// clang-format off
const Verb kVerbs[] = {
    // name          synopsis                    min max message              toggle             check          run           describe
    {"play",        "play",                      0, 0, MR_PLAY,              0,                 nullptr,       RunCommand,   nullptr},
    {"pause",       "pause",                     0, 0, MR_PAUSE,             0,                 nullptr,       RunCommand,   nullptr},
    {"play-pause",  "play-pause",                0, 0, MR_PLAY_PAUSE,        0,                 nullptr,       RunCommand,   nullptr},
    {"stop",        "stop",                      0, 0, MR_STOP,              0,                 nullptr,       RunCommand,   nullptr},
    {"next",        "next",                      0, 0, MR_NEXT,              0,                 nullptr,       RunCommand,   nullptr},
    {"previous",    "previous",                  0, 0, MR_PREVIOUS,          0,                 nullptr,       RunCommand,   nullptr},
    {"open",        "open",                      0, 0, MR_OPEN_FILES,        0,                 nullptr,       RunCommand,   nullptr},
    {"exit-player", "exit-player",               0, 0, MR_EXIT_PLAYER,       0,                 nullptr,       RunCommand,   nullptr},
    {"status",      "status",                    0, 0, 0,                    0,                 nullptr,       nullptr,      DescribeStatus},
    {"volume",      "volume [LEVEL|+N|-N]",      0, 1, 0,                    0,                 CheckChange,   RunVolume,    nullptr},
    {"position",    "position [SECONDS|+N|-N]",  0, 1, 0,                    0,                 CheckChange,   RunPosition,  nullptr},
    {"length",      "length",                    0, 0, 0,                    0,                 nullptr,       RunLength,    nullptr},
    {"shuffle",     "shuffle [on|off|toggle]",   0, 1, MR_IS_SHUFFLE,        MR_TOGGLE_SHUFFLE, CheckSwitch,   RunSwitch,    nullptr},
    {"repeat",      "repeat [on|off|toggle]",    0, 1, MR_IS_REPEAT,         MR_TOGGLE_REPEAT,  CheckSwitch,   RunSwitch,    nullptr},
    {"rating",      "rating [0-5]",              0, 1, 0,                    0,                 CheckRating,   RunRating,    nullptr},
    {"metadata",    "metadata [KEY]",            0, 1, 0,                    0,                 CheckMetadata, nullptr,      DescribeMetadata},
    {"playlist",    "playlist",                  0, 0, 0,                    0,                 nullptr,       RunPlaylist,  nullptr},
    {"play-entry",  "play-entry INDEX",          1, 1, 0,                    0,                 CheckIndex,    RunPlayEntry, nullptr},
    {"send",        "send NUMBER [WPARAM]",      1, 2, 0,                    0,                 CheckSend,     RunSend,      nullptr},
};
// clang-format on

const Verb* FindVerb(const std::string& name)
{
    for (const Verb& verb : kVerbs) {
        if (name == verb.name) return &verb;
    }
    return nullptr;
}

// ---------------------------------------------------------------- command line

// A number of milliseconds for --timeout and --interval.
bool ParseMilliseconds(const std::string& option, const std::string& text, UINT& value,
                       std::string& error)
{
    long long number = 0;
    if (!ParseDigits(text, number) || number == 0) {
        error = option + " takes a number of milliseconds above 0, not '" + text + "'";
        return false;
    }
    value = static_cast<UINT>(number);
    return true;
}

// Options may stand anywhere; they all begin with "--", so a relative "-5"
// is an argument.
bool ParseCommandLine(int argc, char** argv, Request& request, std::string& error)
{
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "-h") argument = "--help";
        if (argument.compare(0, 2, "--") != 0) {
            words.push_back(argument);
            continue;
        }
        size_t equals = argument.find('=');
        std::string name = argument.substr(0, equals);
        bool takesValue = name == "--timeout" || name == "--interval" || name == "--format";
        std::string value;
        if (equals != std::string::npos) {
            if (!takesValue) {
                error = name + " takes no value";
                return false;
            }
            value = argument.substr(equals + 1);
        } else if (takesValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        }

        if (name == "--help") {
            request.help = true;
        } else if (name == "--version") {
            request.version = true;
        } else if (name == "--follow") {
            request.follow = true;
        } else if (name == "--format") {
            request.hasFormat = true;
            request.formatText = value;
        } else if (name == "--timeout") {
            if (!ParseMilliseconds(name, value, request.timeoutMs, error)) return false;
        } else if (name == "--interval") {
            if (!ParseMilliseconds(name, value, request.intervalMs, error)) return false;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    if (request.help || request.version) return true;

    if (words.empty()) {
        error = "no verb given";
        return false;
    }
    request.verb = FindVerb(words[0]);
    if (request.verb == nullptr) {
        error = "unknown verb '" + words[0] + "'";
        return false;
    }
    const Verb& verb = *request.verb;
    request.arguments.assign(words.begin() + 1, words.end());
    int count = static_cast<int>(request.arguments.size());
    if (count < verb.minArguments || count > verb.maxArguments) {
        error = std::string(count < verb.minArguments ? "missing argument" : "too many arguments") +
                "; use: " + verb.synopsis;
        return false;
    }
    if (request.follow && verb.describe == nullptr) {
        error = "--follow works with status and metadata only";
        return false;
    }
    if (request.hasFormat && verb.describe != DescribeMetadata) {
        error = "--format works with metadata only";
        return false;
    }
    return verb.check == nullptr || verb.check(request, error);
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Prints the verb's output, and again whenever it changes, until the
// endpoint window closes (exit code 0) or the program is interrupted.
int Follow(Endpoint endpoint, const Request& request)
{
    endpoint.closingEndsFollow = true;
    std::string shown;
    for (;;) {
        std::string text = Join(request.verb->describe(endpoint, request).lines);
        // No value shows as an empty line, so that its coming is seen too.
        if (text.empty()) text = "\n";
        if (text != shown) Print(text);
        shown = text;
        Sleep(request.intervalMs);
        if (!IsWindow(endpoint.window)) return EXIT_DONE;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Request request;
    std::string error;
    if (!ParseCommandLine(argc, argv, request, error)) {
        fprintf(stderr, "remotectl: %s\n%s", error.c_str(), kUsage);
        return EXIT_USAGE;
    }
    if (request.help) {
        Print(kHelp);
        return EXIT_DONE;
    }
    if (request.version) {
        PrintLine("remotectl " REMOTECTL_VERSION);
        return EXIT_DONE;
    }

    Endpoint endpoint = ConnectToEndpoint(request.timeoutMs);
    const Verb& verb = *request.verb;
    if (verb.describe == nullptr) return verb.run(endpoint, request);
    if (request.follow) return Follow(endpoint, request);
    Output output = verb.describe(endpoint, request);
    Print(Join(output.lines));
    return output.hasValue ? EXIT_DONE : EXIT_NO_VALUE;
}

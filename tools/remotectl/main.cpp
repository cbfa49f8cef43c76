// remotectl.exe: controls running players through the remote plug-in's
// endpoint windows, from the command line.
//
// The whole command line is read and checked before any endpoint window is
// even looked for, so that bad input is refused with nothing sent. Then one
// verb runs on the chosen player (or on each in turn): it sends its
// messages, prints what came back and returns the exit code.
#include <windows.h>

#include <shellapi.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "protocol/remote_messages.h"
#include "tools/endpoint/endpoint.h"
#include "tools/remotectl/connection.h"
#include "tools/remotectl/format.h"
#include "tools/remotectl/output.h"
#include "tools/remotectl/players.h"
#include "tools/remotectl/properties.h"

namespace {

const char kUsage[] =
    "usage: remotectl [OPTIONS] VERB [ARGUMENTS]   (remotectl --help lists them)\n";

const char kHelp[] =
    "usage: remotectl [OPTIONS] VERB [ARGUMENTS]\n"
    "\n"
    "Controls a running Winamp player through its remote plug-in, whose hidden\n"
    "window of class " ENDPOINT_CLASS_NAME
    " it finds and sends messages to.\n"
    "Without -p or -a it talks to the one window FindWindowA finds; with several\n"
    "players running, that may be any of them (-l lists them).\n"
    "\n"
    "Verbs:\n"
    "  play                     resume a paused player or start a stopped one; a\n"
    "                           playing one goes on as it is\n"
    "  pause                    pause a playing player; nothing otherwise\n"
    "  play-pause, stop, next, previous\n"
    "                           the player's buttons\n"
    "  open                     bring the player to the front with its own file\n"
    "                           dialog open; it takes no file or URL (the\n"
    "                           protocol has no way to name one)\n"
    "  exit-player              close the player\n"
    "  status                   print Playing, Paused or Stopped. The plug-in has\n"
    "                           no paused answer, so a player that does not play\n"
    "                           is Paused past 0:00 and Stopped at 0:00: a pause\n"
    "                           in a track's first second, next while paused or\n"
    "                           a seek to 0 while paused reads as Stopped\n"
    "  volume [LEVEL]           print the volume, or set it to LEVEL on the scale\n"
    "                           from 0 to the top the plug-in reports (255); a\n"
    "                           LEVEL with a decimal point is a fraction of the\n"
    "                           top (0.5: half); +N, -N, N+ and N- change it by N;\n"
    "                           levels beyond the scale are clamped to it\n"
    "  position [SECONDS]       print the play position in whole seconds, or seek\n"
    "                           to SECONDS (rounded to whole seconds); +N, -N, N+\n"
    "                           and N- seek relative to the position\n"
    "  length                   print the current track's length in whole\n"
    "                           seconds (0: none)\n"
    "  shuffle [on|off|toggle]  print On or Off, or change shuffle\n"
    "  repeat [on|off|toggle]   print On or Off, or change repeat\n"
    "  loop [None|Playlist|Track]\n"
    "                           print None or Playlist, or set them (repeat off\n"
    "                           and on); the player has no loop of one track\n"
    "  rating [0-5]             print or set the current entry's rating\n"
    "  metadata [KEY...]        print the value of each KEY for the current entry,\n"
    "                           one per line (empty for a key without a value), or\n"
    "                           every key below that has a value as \"key value\"\n"
    "                           lines. KEY is title, artist, album, genre, year,\n"
    "                           track, length (m:ss, h:mm:ss from an hour up, as\n"
    "                           every length text here), art (the album picture's\n"
    "                           path), now-playing (the playlist title), or\n"
    "                           xesam:title, xesam:artist, xesam:album,\n"
    "                           xesam:genre, xesam:trackNumber,\n"
    "                           xesam:contentCreated (the year), mpris:length (in\n"
    "                           microseconds), mpris:artUrl (the picture as a\n"
    "                           file:/// URL)\n"
    "  playlist                 print every entry as INDEX<TAB>TITLE; the current\n"
    "                           entry's line ends in <TAB>*. A TAB, line break or\n"
    "                           backslash in a title is written \\t, \\n (\\r), \\\\\n"
    "  play-entry INDEX         start the entry INDEX, in the player's own\n"
    "                           numbering as playlist prints it, where\n"
    "                           the first entry is 0\n"
    "  send NUMBER [WPARAM]     send any message from 1024 (WM_USER) up (decimal\n"
    "                           or 0x hex) and print its result, and for a text\n"
    "                           message the title it answered with; for debugging\n"
    "\n"
    "Options (anywhere on the line; -- ends them):\n"
    "  -l, --list-all           list the players, one a line: NAME.instancePID\n"
    "                           (what -p takes), process id, executable, status\n"
    "  -p, --player NAME        the player whose executable is NAME (with or\n"
    "                           without .exe, any case), NAME.instancePID (that\n"
    "                           one process of NAME), PID (a process id) or %any\n"
    "                           (any player); several, separated by commas: the\n"
    "                           first that runs. Players of one executable are\n"
    "                           told apart only by the process id\n"
    "  -i, --ignore-player NAME never the players NAME names (as -p, but not\n"
    "                           %any); several, separated by commas\n"
    "  -a, --all-players        run the verb on every player (that -p names, in\n"
    "                           -p's order) in turn\n"
    "  -f, --format TEMPLATE    status, metadata, volume, position, length,\n"
    "                           shuffle, repeat, loop, rating: print TEMPLATE with\n"
    "                           each {{EXPRESSION}} replaced by its value, e.g.\n"
    "                           '{{artist}} - {{title}}', as playerctl does. An\n"
    "                           expression is a metadata key, status, position\n"
    "                           (in microseconds, as mpris:length), volume (0.0\n"
    "                           to 1.0), shuffle, loop, playerName (the\n"
    "                           executable without .exe), playerInstance\n"
    "                           (playerName.instancePID), a number, a \"text\",\n"
    "                           X + Y and X - Y of numbers, or lc(X), uc(X),\n"
    "                           duration(X) (position or mpris:length as m:ss or\n"
    "                           h:mm:ss), default(X, Y) (Y when X has no value),\n"
    "                           markup_escape(X), trunc(X, N) (the first N\n"
    "                           characters, ending in an ellipsis when cut),\n"
    "                           emoji(X) (status and volume as a symbol).\n"
    "                           Any other name expands to nothing; an unknown\n"
    "                           function is an error. {{{{ prints {{\n"
    "  -F, --follow             with the verbs --format works with: print again\n"
    "                           each time the output changes, an empty line while\n"
    "                           no player runs, nothing new while the player\n"
    "                           stalls, until interrupted or the output cannot be\n"
    "                           written (its reader has gone: exit 0); one\n"
    "                           player, not -a\n"
    "  --interval MS            how often --follow asks, in milliseconds\n"
    "                           (default 500)\n"
    "  --timeout MS             how long to wait for each answer, the title lock\n"
    "                           included (default 3000), also from a player that\n"
    "                           Windows takes for hung; a command that timed out\n"
    "                           is not withdrawn: the player may still carry it\n"
    "                           out when it wakes\n"
    "\n"
    "Short options may be clustered (-la) and take their value joined (-pNAME).\n"
    "Each output describes one track: metadata and --format read the current\n"
    "entry before and after their keys, and read again (5 times at most) while\n"
    "it changed.\n"
    "  -h, --help, -V, --version\n"
    "\n"
    "Output to a console is shown as Unicode; to pipes and files it is UTF-8 with\n"
    "\\n line ends.\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  no value: metadata, or each KEY asked for, has none; no such playlist\n"
    "     entry; loop Track\n"
    "  2  usage error: nothing was sent\n"
    "  3  no player with the remote plug-in is running, no player matches -p, or\n"
    "     the player closed before it answered\n"
    "  4  the player did not answer in time, Windows refused the message\n"
    "     (integrity level), another controller held the title lock, or the\n"
    "     track changed during every read of the output\n"
    "  With -a: the first of these other than 0 among the players.\n";

std::string Lowercase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// ---------------------------------------------------------------- the request

enum SwitchAction { SWITCH_SHOW, SWITCH_ON, SWITCH_OFF, SWITCH_TOGGLE };

// A number given to volume or position: absolute or a change, whole or
// with a decimal point.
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
    bool hasChange = false;  // volume, position: a value to set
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
bool UsesQuery(const Request& request)
{
    const Verb& verb = *request.verb;
    return verb.query != nullptr && (verb.act == nullptr || request.arguments.empty());
}

// ---------------------------------------------------------------- numbers

bool AllDigits(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

enum class Parsed { Ok, Bad, OutOfRange };

// Digits only, at most INT_MAX.
Parsed ParseIndex(const std::string& text, long long& value)
{
    if (text.empty() || !AllDigits(text)) return Parsed::Bad;
    size_t first = text.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : text.substr(first);
    if (digits.size() > 10) return Parsed::OutOfRange;
    value = std::stoll(digits);
    return value > INT_MAX ? Parsed::OutOfRange : Parsed::Ok;
}

// N, +N, -N, N+ or N-, where N is digits with or without a decimal point
// and its whole part at most INT_MAX.
Parsed ParseAmount(const std::string& text, Amount& amount)
{
    std::string number = text;
    bool negative = false;
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        amount.relative = true;
        number.erase(0, 1);
    } else if (!number.empty() && (number.back() == '+' || number.back() == '-')) {
        negative = number.back() == '-';
        amount.relative = true;
        number.pop_back();
    }
    size_t point = number.find('.');
    std::string whole = number.substr(0, point);
    std::string part = point == std::string::npos ? "" : number.substr(point + 1);
    if ((whole.empty() && part.empty()) || !AllDigits(whole) || !AllDigits(part)) {
        return Parsed::Bad;
    }
    long long wholeValue = 0;
    if (!whole.empty() && ParseIndex(whole, wholeValue) == Parsed::OutOfRange) {
        return Parsed::OutOfRange;
    }
    amount.fraction = point != std::string::npos;
    amount.value = strtod(("0" + number).c_str(), nullptr);
    if (negative) amount.value = -amount.value;
    return Parsed::Ok;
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

// volume and position.
bool CheckChange(Request& request, std::string& error)
{
    if (request.arguments.empty()) return true;
    const std::string& text = request.arguments[0];
    std::string verb = request.verb->name;
    request.hasChange = true;
    Parsed parsed = ParseAmount(text, request.amount);
    if (parsed == Parsed::Bad) {
        error = verb + " takes a number, +N, -N, N+ or N- (N may have a decimal point), not '" +
                text + "'";
        return false;
    }
    bool isPosition = verb == "position";
    double limit = isPosition ? static_cast<double>(zentrel::kMaxSeekSeconds) : INT_MAX;
    if (parsed == Parsed::OutOfRange || std::fabs(request.amount.value) > limit) {
        error = verb + ": '" + text + "' is out of range (at most " +
                std::to_string(static_cast<long long>(limit)) + (isPosition ? " seconds)" : ")");
        return false;
    }
    return true;
}

bool CheckSwitch(Request& request, std::string& error)
{
    if (request.arguments.empty()) return true;
    std::string value = Lowercase(request.arguments[0]);
    if (value == "on") {
        request.switchAction = SWITCH_ON;
    } else if (value == "off") {
        request.switchAction = SWITCH_OFF;
    } else if (value == "toggle") {
        request.switchAction = SWITCH_TOGGLE;
    } else {
        error = std::string(request.verb->name) + " takes on, off or toggle, not '" +
                request.arguments[0] + "'";
        return false;
    }
    return true;
}

bool CheckLoop(Request& request, std::string& error)
{
    if (request.arguments.empty()) return true;
    std::string value = Lowercase(request.arguments[0]);
    if (value == "none") {
        request.switchAction = SWITCH_OFF;
    } else if (value == "playlist") {
        request.switchAction = SWITCH_ON;
    } else if (value == "track") {
        request.trackLoop = true;
    } else {
        error = "loop takes None, Playlist or Track, not '" + request.arguments[0] + "'";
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

bool CheckMetadata(Request& request, std::string& error)
{
    if (request.hasFormat && !request.arguments.empty()) {
        error = "metadata takes either a KEY or --format, not both";
        return false;
    }
    for (const std::string& name : request.arguments) {
        const Property* key = FindProperty(name, true);
        if (key == nullptr) {
            error = "unknown metadata key '" + name + "' (remotectl --help lists the keys)";
            return false;
        }
        request.keys.push_back(key);
    }
    return true;
}

bool CheckIndex(Request& request, std::string& error)
{
    const std::string& text = request.arguments[0];
    long long index = 0;
    Parsed parsed = ParseIndex(text, index);
    if (parsed == Parsed::Bad) {
        error = "play-entry takes an INDEX, a number from 0, not '" + text + "'";
        return false;
    }
    if (parsed == Parsed::OutOfRange) {
        error =
            "play-entry: '" + text + "' is out of range (at most " + std::to_string(INT_MAX) + ")";
        return false;
    }
    request.number = static_cast<int>(index);
    return true;
}

bool CheckSend(Request& request, std::string& error)
{
    unsigned long number = 0;
    unsigned long wParam = 0;
    const std::string& text = request.arguments[0];
    if (!ParseMessageValue(text, false, number)) {
        error = "send takes a message NUMBER (decimal or 0x hex), not '" + text + "'";
        return false;
    }
    // NOTE: below WM_USER are Windows' own messages, which the endpoint
    // window handles as any window does: WM_CLOSE (16) destroys it, and no
    // controller reaches the player again until it restarts.
    if (number < WM_USER) {
        error = "send takes message numbers from 1024 (WM_USER) up, not '" + text +
                "': below it are Windows' own messages, which act on the endpoint window "
                "itself (16 closes it)";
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

int RunCommand(const Connection& connection, const Request& request)
{
    connection.Send(request.verb->message);
    return EXIT_DONE;
}

// MR_PLAY would restart a paused track from its start; MR_PLAY_PAUSE
// resumes it, and starts a stopped player as MR_PLAY does.
int RunPlay(const Connection& connection, const Request&)
{
    if (connection.Number(MR_IS_PLAYING) == 0) connection.Send(MR_PLAY_PAUSE);
    return EXIT_DONE;
}

// MR_PAUSE toggles: sent to a paused player it resumes.
int RunPause(const Connection& connection, const Request&)
{
    if (connection.Number(MR_IS_PLAYING) == 1) connection.Send(MR_PAUSE);
    return EXIT_DONE;
}

// The verbs that print one property.
Output QueryProperty(const Connection& connection, const char* name)
{
    return Output{{ReadProperty(connection, *FindProperty(name, false)).text}, true};
}

Output QueryStatus(const Connection& connection, const Request&)
{
    return Output{{StatusOf(connection)}, true};
}

// The verbs keep their own units: templates have playerctl's (a volume from
// 0.0 to 1.0, microseconds).
Output QueryVolume(const Connection& connection, const Request&)
{
    return Output{{std::to_string(connection.Number(MR_VOLUME))}, true};
}

Output QueryPosition(const Connection& connection, const Request&)
{
    return Output{{std::to_string(connection.Number(MR_POSITION_SECONDS))}, true};
}

Output QueryShuffle(const Connection& connection, const Request&)
{
    return QueryProperty(connection, "shuffle");
}

Output QueryLoop(const Connection& connection, const Request&)
{
    return QueryProperty(connection, "loop");
}

Output QueryRepeat(const Connection& connection, const Request&)
{
    return Output{{connection.Number(MR_IS_REPEAT) != 0 ? "On" : "Off"}, true};
}

Output QueryLength(const Connection& connection, const Request&)
{
    return Output{{std::to_string(connection.Number(MR_LENGTH_SECONDS))}, true};
}

Output QueryRating(const Connection& connection, const Request&)
{
    return Output{{std::to_string(connection.Number(MR_RATING))}, true};
}

int RunVolume(const Connection& connection, const Request& request)
{
    // The plug-in hands any number on to the player, so the scale is kept here.
    long long top = connection.Number(MR_MAX_VOLUME);
    if (top < 0) top = 0;
    double change = request.amount.fraction ? request.amount.value * top : request.amount.value;
    double current = request.amount.relative ? connection.Number(MR_VOLUME) : 0;
    long long level = Clamp(std::llround(current + change), 0, top);
    connection.Send(MR_SET_VOLUME, static_cast<WPARAM>(level));
    return EXIT_DONE;
}

int RunPosition(const Connection& connection, const Request& request)
{
    double current = request.amount.relative ? connection.Number(MR_POSITION_SECONDS) : 0;
    long long seconds =
        Clamp(std::llround(current + request.amount.value), 0, zentrel::kMaxSeekSeconds);
    connection.Send(MR_SEEK_SECONDS, static_cast<WPARAM>(seconds));
    return EXIT_DONE;
}

// shuffle, repeat and loop. on and off read first, so that they never
// toggle a switch that is already where it should be.
int RunSwitch(const Connection& connection, const Request& request)
{
    const Verb& verb = *request.verb;
    if (request.trackLoop) {
        throw Failure{EXIT_NO_VALUE,
                      "loop Track: the player has no loop of one track, only None and Playlist",
                      false};
    }
    if (request.switchAction == SWITCH_TOGGLE) {
        connection.Send(verb.toggle);
        return EXIT_DONE;
    }
    bool on = connection.Send(verb.message) != 0;
    if (on != (request.switchAction == SWITCH_ON)) connection.Send(verb.toggle);
    return EXIT_DONE;
}

int RunRating(const Connection& connection, const Request& request)
{
    connection.Send(MR_SET_RATING_0 + request.number);
    return EXIT_DONE;
}

Output QueryMetadata(const Connection& connection, const Request& request)
{
    PropertyCache values(connection);
    Output output{{}, false};
    if (request.keys.empty()) {
        for (const Property* key : ListedMetadataKeys()) {
            const format::Value& value = values.Get(*key);
            if (!value.present) continue;
            std::string name = key->name;
            output.lines.push_back(name + std::string(12 - name.size(), ' ') + value.text);
        }
        output.hasValue = !output.lines.empty();
        return output;
    }
    for (const Property* key : request.keys) {
        const format::Value& value = values.Get(*key);
        output.lines.push_back(value.present ? value.text : "");
        output.hasValue = output.hasValue || value.present;
    }
    // Nothing at all is printed when no key has a value.
    if (!output.hasValue) output.lines.clear();
    return output;
}

// A title for one column of a line: a TAB, a line break or a backslash in it
// as \t, \n, \r, \\, so that each entry stays one line of three columns.
std::string EscapedColumn(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

int RunPlaylist(const Connection& connection, const Request&)
{
    int count = connection.Number(MR_PL_COUNT);
    int current = connection.Number(MR_PL_CURRENT);
    for (int index = 0; index < count; ++index) {
        std::string line =
            std::to_string(index) + "\t" + EscapedColumn(connection.EntryTitle(index));
        if (!PrintLine(index == current ? line + "\t*" : line)) break;
    }
    return EXIT_DONE;
}

int RunPlayEntry(const Connection& connection, const Request& request)
{
    int count = connection.Number(MR_PL_COUNT);
    if (request.number >= count) {
        std::string entry = "no entry " + std::to_string(request.number);
        throw Failure{
            EXIT_NO_VALUE,
            count <= 0 ? entry + ": the playlist is empty"
                       : entry + ": the playlist's entries are 0 to " + std::to_string(count - 1),
            false};
    }
    connection.Send(MR_PL_PLAY_ENTRY, static_cast<WPARAM>(request.number));
    return EXIT_DONE;
}

// How a message of the plan leaves the title: not at all, as its answer
// when it answers 1, or always (even when it answers 0).
enum class TitleReply { None, OnOne, Always };

TitleReply TitleReplyOf(UINT message)
{
    switch (message) {
        case MR_TEXT_NOW_PLAYING:  // "" when it answers 0
        case MR_PL_ENTRY_TITLE:
            return TitleReply::Always;
        case MR_TEXT_ALBUM:
        case MR_TEXT_ARTIST:
        case MR_TEXT_TITLE:
        case MR_TEXT_GENRE:
        case MR_TEXT_YEAR:
        case MR_TEXT_TRACK:
        case MR_TEXT_PLAYER_NAME:
        case MR_TEXT_LENGTH:
        case MR_TEXT_ALBUM_ART:
            return TitleReply::OnOne;
        default:
            return TitleReply::None;
    }
}

int RunSend(const Connection& connection, const Request& request)
{
    TitleReply reply = TitleReplyOf(request.message);
    if (reply == TitleReply::None) {
        PrintLine("result " + std::to_string(static_cast<int>(
                                  connection.Send(request.message, request.wParam))));
        return EXIT_DONE;
    }
    std::string title;
    int result =
        static_cast<int>(connection.SendThenReadTitle(request.message, request.wParam, title));
    PrintLine("result " + std::to_string(result));
    // After a 0 the title may be another request's answer.
    if (reply == TitleReply::Always || result == 1) PrintLine("title " + title);
    return EXIT_DONE;
}

// clang-format off
const Verb kVerbs[] = {
    // name          synopsis                          min max message         toggle             check          act           query
    {"play",        "play",                            0, 0, 0,                0,                 nullptr,       RunPlay,      nullptr},
    {"pause",       "pause",                           0, 0, 0,                0,                 nullptr,       RunPause,     nullptr},
    {"play-pause",  "play-pause",                      0, 0, MR_PLAY_PAUSE,    0,                 nullptr,       RunCommand,   nullptr},
    {"stop",        "stop",                            0, 0, MR_STOP,          0,                 nullptr,       RunCommand,   nullptr},
    {"next",        "next",                            0, 0, MR_NEXT,          0,                 nullptr,       RunCommand,   nullptr},
    {"previous",    "previous",                        0, 0, MR_PREVIOUS,      0,                 nullptr,       RunCommand,   nullptr},
    {"open",        "open",                            0, 0, MR_OPEN_FILES,    0,                 nullptr,       RunCommand,   nullptr},
    {"exit-player", "exit-player",                     0, 0, MR_EXIT_PLAYER,   0,                 nullptr,       RunCommand,   nullptr},
    {"status",      "status",                          0, 0, 0,                0,                 nullptr,       nullptr,      QueryStatus},
    {"volume",      "volume [LEVEL|+N|-N|N+|N-]",      0, 1, 0,                0,                 CheckChange,   RunVolume,    QueryVolume},
    {"position",    "position [SECONDS|+N|-N|N+|N-]",  0, 1, 0,                0,                 CheckChange,   RunPosition,  QueryPosition},
    {"length",      "length",                          0, 0, 0,                0,                 nullptr,       nullptr,      QueryLength},
    {"shuffle",     "shuffle [on|off|toggle]",         0, 1, MR_IS_SHUFFLE,    MR_TOGGLE_SHUFFLE, CheckSwitch,   RunSwitch,    QueryShuffle},
    {"repeat",      "repeat [on|off|toggle]",          0, 1, MR_IS_REPEAT,     MR_TOGGLE_REPEAT,  CheckSwitch,   RunSwitch,    QueryRepeat},
    {"loop",        "loop [None|Playlist|Track]",      0, 1, MR_IS_REPEAT,     MR_TOGGLE_REPEAT,  CheckLoop,     RunSwitch,    QueryLoop},
    {"rating",      "rating [0-5]",                    0, 1, 0,                0,                 CheckRating,   RunRating,    QueryRating},
    {"metadata",    "metadata [KEY...]",               0, INT_MAX, 0,               0,                 CheckMetadata, nullptr,      QueryMetadata},
    {"playlist",    "playlist",                        0, 0, 0,                0,                 nullptr,       RunPlaylist,  nullptr},
    {"play-entry",  "play-entry INDEX",                1, 1, 0,                0,                 CheckIndex,    RunPlayEntry, nullptr},
    {"send",        "send NUMBER [WPARAM]",            1, 2, 0,                0,                 CheckSend,     RunSend,      nullptr},
};
// clang-format on

const Verb* FindVerb(const std::string& name)
{
    for (const Verb& verb : kVerbs) {
        if (name == verb.name) return &verb;
    }
    return nullptr;
}

// "status, volume, ...": the verbs that print what they read.
std::string QueryVerbNames()
{
    std::string names;
    for (const Verb& verb : kVerbs) {
        if (verb.query == nullptr) continue;
        names += (names.empty() ? "" : ", ") + std::string(verb.name);
    }
    return names;
}

// ---------------------------------------------------------------- command line

enum class Option {
    Help,
    Version,
    ListAll,
    Player,
    IgnorePlayer,
    AllPlayers,
    Format,
    Follow,
    Interval,
    Timeout,
};

struct OptionInfo {
    const char* longName;
    char shortName;  // 0: none
    bool takesValue;
    Option option;
};

const OptionInfo kOptions[] = {
    {"--help", 'h', false, Option::Help},
    {"--version", 'V', false, Option::Version},
    {"--list-all", 'l', false, Option::ListAll},
    {"--player", 'p', true, Option::Player},
    {"--ignore-player", 'i', true, Option::IgnorePlayer},
    {"--all-players", 'a', false, Option::AllPlayers},
    {"--format", 'f', true, Option::Format},
    {"--follow", 'F', false, Option::Follow},
    {"--interval", 0, true, Option::Interval},
    {"--timeout", 0, true, Option::Timeout},
};

const OptionInfo* FindOption(const std::string& name)
{
    for (const OptionInfo& info : kOptions) {
        if (name == info.longName || (info.shortName != 0 && name.size() == 2 && name[0] == '-' &&
                                      name[1] == info.shortName)) {
            return &info;
        }
    }
    return nullptr;
}

// A word that begins with '-' but is an argument: "-", or a negative or
// relative number ("-5", "-0.5", "-.5").
bool IsArgument(const std::string& word)
{
    return word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9') ||
           word[1] == '.';
}

// A number of milliseconds for --timeout and --interval.
bool ParseMilliseconds(const std::string& option, const std::string& text, UINT& value,
                       std::string& error)
{
    long long number = 0;
    if (ParseIndex(text, number) != Parsed::Ok || number == 0) {
        error = option + " takes a number of milliseconds from 1 to " + std::to_string(INT_MAX) +
                ", not '" + text + "'";
        return false;
    }
    value = static_cast<UINT>(number);
    return true;
}

// -p and -i: names separated by commas.
bool ParseSelectors(const std::string& option, const std::string& value,
                    std::vector<std::string>& selectors, std::string& error)
{
    selectors.clear();
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(',', start);
        std::string selector = value.substr(start, comma - start);
        if (selector.empty()) {
            error = option +
                    " takes NAME, NAME.instancePID, PID or %any (several: separated by commas), "
                    "not '" +
                    value + "'";
            return false;
        }
        selectors.push_back(selector);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool ApplyOption(const OptionInfo& info, const std::string& name, const std::string& value,
                 Request& request, std::string& error)
{
    switch (info.option) {
        case Option::Help:
            request.help = true;
            return true;
        case Option::Version:
            request.version = true;
            return true;
        case Option::ListAll:
            request.listAll = true;
            return true;
        case Option::AllPlayers:
            request.allPlayers = true;
            return true;
        case Option::Follow:
            request.follow = true;
            return true;
        case Option::Format:
            request.hasFormat = true;
            request.formatText = value;
            return true;
        case Option::Player:
            return ParseSelectors(name, value, request.players.selectors, error);
        case Option::IgnorePlayer:
            if (!ParseSelectors(name, value, request.players.ignored, error)) return false;
            for (const std::string& ignored : request.players.ignored) {
                if (ignored == "%any") {
                    error = name + " takes NAME, NAME.instancePID or PID, not %any";
                    return false;
                }
            }
            return true;
        case Option::Interval:
            request.hasInterval = true;
            return ParseMilliseconds(name, value, request.intervalMs, error);
        case Option::Timeout:
            return ParseMilliseconds(name, value, request.timeoutMs, error);
    }
    return true;
}

// A word of short options, as getopt reads it: letters of options without a
// value may be clustered (-la), and the first that takes a value takes the
// rest of the word (-pNAME) or else the next word (-p NAME).
bool ApplyShortOptions(const std::vector<std::string>& words, size_t& i, Request& request,
                       std::string& error)
{
    const std::string& word = words[i];
    for (size_t at = 1; at < word.size(); ++at) {
        std::string name = std::string("-") + word[at];
        const OptionInfo* info = FindOption(name);
        if (info == nullptr) {
            error = "unknown option " + name + (word.size() > 2 ? " in " + word : "");
            return false;
        }
        if (!info->takesValue) {
            if (!ApplyOption(*info, name, "", request, error)) return false;
            continue;
        }
        std::string value;
        if (at + 1 < word.size()) {
            value = word.substr(at + 1);
        } else if (i + 1 < words.size()) {
            value = words[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
        return ApplyOption(*info, name, value, request, error);
    }
    return true;
}

// Options may stand anywhere; "--" ends them, and a word such as "-5" is a
// relative number, not an option.
bool ParseCommandLine(const std::vector<std::string>& words, Request& request, std::string& error)
{
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (optionsEnded || IsArgument(word)) {
            positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word.compare(0, 2, "--") != 0) {
            if (!ApplyShortOptions(words, i, request, error)) return false;
            continue;
        }
        size_t equals = word.find('=');
        std::string name = word.substr(0, equals);
        const OptionInfo* info = FindOption(name);
        if (info == nullptr) {
            error = "unknown option " + name;
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!info->takesValue) {
                error = name + " takes no value";
                return false;
            }
            value = word.substr(equals + 1);
        } else if (info->takesValue) {
            if (i + 1 >= words.size()) {
                error = name + " needs a value";
                return false;
            }
            value = words[++i];
        }
        if (!ApplyOption(*info, name, value, request, error)) return false;
    }
    if (request.help || request.version) return true;

    if (request.listAll) {
        if (!positional.empty()) {
            error = "--list-all takes no verb, not '" + positional[0] + "'";
            return false;
        }
        if (request.follow || request.hasFormat || request.hasInterval) {
            error = "--list-all takes no --follow, --format or --interval";
            return false;
        }
        return true;
    }
    if (positional.empty()) {
        error = "no verb given";
        return false;
    }
    request.verb = FindVerb(positional[0]);
    if (request.verb == nullptr) {
        error = "unknown verb '" + positional[0] + "'";
        return false;
    }
    const Verb& verb = *request.verb;
    request.arguments.assign(positional.begin() + 1, positional.end());
    int count = static_cast<int>(request.arguments.size());
    if (count < verb.minArguments || count > verb.maxArguments) {
        error = std::string(count < verb.minArguments ? "missing argument" : "too many arguments") +
                "; use: " + verb.synopsis;
        return false;
    }
    if (verb.check != nullptr && !verb.check(request, error)) return false;
    if (request.follow && !UsesQuery(request)) {
        error = "--follow works only with a verb that prints what it reads: " + QueryVerbNames();
        return false;
    }
    if (request.hasFormat && !UsesQuery(request)) {
        error = "--format works only with a verb that prints what it reads: " + QueryVerbNames();
        return false;
    }
    if (request.hasInterval && !request.follow) {
        error = "--interval works only with --follow";
        return false;
    }
    if (request.follow && request.allPlayers) {
        error = "--follow follows one player, not --all-players";
        return false;
    }
    if (request.hasFormat && !request.format.Parse(request.formatText, KindOfProperty, error)) {
        return false;
    }
    return true;
}

// The command line as Unicode, each argument as UTF-8.
std::vector<std::string> CommandLineWords()
{
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == NULL) return words;
    for (int i = 1; i < count; ++i) words.push_back(zentrel::ToUtf8(arguments[i]));
    LocalFree(arguments);
    return words;
}

// How often an output is read again when the current entry changed while
// it was read.
const int kTrackReadAttempts = 5;

Output DescribeOnce(const Connection& connection, const Request& request)
{
    if (!request.hasFormat) return request.verb->query(connection, request);
    PropertyCache values(connection);
    std::string line = request.format.Expand(
        [&](const std::string& name) { return values.Get(*FindProperty(name, false)); });
    return Output{{line}, true};
}

// The verb's output. One that holds the current entry's values (metadata,
// --format) describes one track: each key is a request of its own, so the
// entry (its index and playlist title) is read before and after them, and
// all is read again while the two differ, a few times at most.
Output Describe(const Connection& connection, const Request& request)
{
    if (!request.hasFormat && request.verb->query != QueryMetadata) {
        return DescribeOnce(connection, request);
    }
    for (int attempt = 0; attempt < kTrackReadAttempts; ++attempt) {
        EntryIdentity before = ReadEntryIdentity(connection);
        Output output = DescribeOnce(connection, request);
        if (ReadEntryIdentity(connection) == before) return output;
    }
    throw Failure{EXIT_NO_ANSWER,
                  "the player changed tracks during each of " + std::to_string(kTrackReadAttempts) +
                      " reads of the output",
                  false, true};
}

int RunOn(const Connection& connection, const Request& request)
{
    if (!UsesQuery(request)) return request.verb->act(connection, request);
    Output output = Describe(connection, request);
    Print(Join(output.lines));
    return output.hasValue ? EXIT_DONE : EXIT_NO_VALUE;
}

// Prints the output, and again whenever it changes, until interrupted. While
// no player runs (or the one followed has closed) the output is an empty
// line, and the next player that appears is followed.
//
// A player that stalls, or a title lock held too long, shows nothing new: the
// output stays as it was until the player answers again. A failed write
// (the reader of a pipe has gone, as with `| head -2`) ends it with 0, as an
// interruption does.
int Follow(const Request& request)
{
    std::optional<Connection> connection;
    std::optional<std::string> shown;
    for (;;) {
        if (connection && !IsWindow(connection->Player().window)) connection.reset();
        if (!connection) {
            try {
                connection.emplace(SelectPlayers(request.players, false).front(),
                                   request.timeoutMs);
            } catch (const Failure& failure) {
                if (failure.exitCode != EXIT_NO_PLAYER) throw;
            }
        }
        std::optional<std::string> text = std::string();
        if (connection) {
            try {
                text = Join(Describe(*connection, request).lines);
            } catch (const Failure& failure) {
                if (failure.playerGone) {
                    connection.reset();
                } else if (failure.transient) {
                    text.reset();
                } else {
                    throw;
                }
            }
        }
        if (text) {
            // No value shows as an empty line, so that its coming is seen too.
            if (text->empty()) text = "\n";
            if (text != shown && !Print(*text)) return EXIT_DONE;
            shown = text;
        }
        Sleep(request.intervalMs);
    }
}

int Run(const Request& request)
{
    if (request.listAll) return ListPlayers(request.players, request.timeoutMs);
    if (request.follow) return Follow(request);
    std::vector<zentrel::Player> players = SelectPlayers(request.players, request.allPlayers);
    int exitCode = EXIT_DONE;
    for (const zentrel::Player& player : players) {
        int code;
        try {
            code = RunOn(Connection(player, request.timeoutMs), request);
        } catch (const Failure& failure) {
            // With several players, say which one failed.
            if (players.size() > 1 && !failure.message.empty()) {
                Complain("player " + std::to_string(player.processId) + " (" +
                         zentrel::ToUtf8(player.executableName) + "): " + failure.message);
            } else {
                Complain(failure.message);
            }
            code = failure.exitCode;
        }
        if (exitCode == EXIT_DONE) exitCode = code;
    }
    return exitCode;
}

}  // namespace

int main()
{
    Request request;
    std::string error;
    if (!ParseCommandLine(CommandLineWords(), request, error)) {
        Write(STD_ERROR_HANDLE, "remotectl: " + error + "\n" + kUsage);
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
    try {
        return Run(request);
    } catch (const Failure& failure) {
        Complain(failure.message);
        return failure.exitCode;
    }
}

#include "tools/remotectl/verbs.h"

#include <cmath>
#include <cstdio>

#include "protocol/remote_messages.h"
#include "tools/remotectl/arguments.h"
#include "tools/remotectl/connection.h"
#include "tools/remotectl/output.h"

namespace {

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

// playerctl prints the volume and the position with C's %f.
std::string SixDecimals(double value)
{
    char text[64];
    snprintf(text, sizeof(text), "%f", value);
    return text;
}

// The top of the player's volume scale, as the plug-in reports it.
long long VolumeTop(const Connection& connection)
{
    long long top = connection.Number(MR_MAX_VOLUME);
    return top < 0 ? 0 : top;
}

Output QueryVolume(const Connection& connection, const Request&)
{
    long long top = VolumeTop(connection);
    double level = connection.Number(MR_VOLUME);
    return Output{{SixDecimals(top > 0 ? level / static_cast<double>(top) : 0.0)}, true};
}

Output QueryLevel(const Connection& connection, const Request&)
{
    return Output{{std::to_string(connection.Number(MR_VOLUME))}, true};
}

Output QueryPosition(const Connection& connection, const Request&)
{
    return Output{{SixDecimals(connection.Number(MR_POSITION_SECONDS))}, true};
}

Output QueryShuffle(const Connection& connection, const Request&)
{
    return Output{{connection.Number(MR_IS_SHUFFLE) != 0 ? "On" : "Off"}, true};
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

// The plug-in hands any number on to the player, so the scale is kept here.
void SetLevel(const Connection& connection, long long top, double level)
{
    connection.Send(MR_SET_VOLUME, static_cast<WPARAM>(Clamp(std::llround(level), 0, top)));
}

// A fraction of the top, as playerctl's volume: 1 is full.
int RunVolume(const Connection& connection, const Request& request)
{
    long long top = VolumeTop(connection);
    double current = request.amount.relative ? connection.Number(MR_VOLUME) : 0;
    SetLevel(connection, top, current + request.amount.value * static_cast<double>(top));
    return EXIT_DONE;
}

// Whole levels of the player's own scale.
int RunLevel(const Connection& connection, const Request& request)
{
    long long top = VolumeTop(connection);
    double current = request.amount.relative ? connection.Number(MR_VOLUME) : 0;
    SetLevel(connection, top, current + request.amount.value);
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
    {"volume",      "volume [LEVEL|+N|-N|N+|N-]",      0, 1, 0,                0,                 CheckVolume,   RunVolume,    QueryVolume},
    {"level",       "level [LEVEL|+N|-N|N+|N-]",       0, 1, 0,                0,                 CheckLevel,    RunLevel,     QueryLevel},
    {"position",    "position [SECONDS|+N|-N|N+|N-]",  0, 1, 0,                0,                 CheckPosition, RunPosition,  QueryPosition},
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

}  // namespace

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

namespace {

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

}  // namespace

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

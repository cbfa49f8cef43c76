/*
 * Turns requests into outcomes without touching the player: a handler checks the request against
 * the context's snapshot, then returns either an error or an Outcome whose action tells the caller
 * what to do. Button, Setting, Switch and PlayEntry build handlers or setters as closures, so one
 * check sequence serves many commands. Setting runs the shared checks and extracts the field
 * before its setter judges the value. Each command that passes goes out through Run.
 */
#include "tools/web/api/player_routes.h"

#include <boost/url/url_view.hpp>

#include "protocol/seek_limit.h"
#include "tools/web/api/header_text.h"

namespace zentrel::web {

namespace urls = boost::urls;
using Json = nlohmann::json;

namespace {

const int kMaxPlaylistLimit = 1000;
const int kDefaultPlaylistLimit = 200;

Outcome NoPlayer(const Outcome& outcome)
{
    return Fail(outcome, 409, "no-player", "no player with the remote plug-in is running");
}

// Takes outcome by value, so the headers in the context's outcome carry over while the context
// stays unchanged. 204 is the answer to an accepted command; value stays 0 for commands that need
// no number.
Outcome Run(Outcome outcome, CommandKind kind, long long value = 0)
{
    outcome.action = Action::RunCommand;
    outcome.command = Command{kind, value, std::nullopt};
    outcome.response.status = 204;
    return outcome;
}

// Accepts digits only, so signs, spaces and an empty text fail and leave value untouched. Nine
// digits at most keep std::stoi from overflowing: 999999999 fits a 32-bit int, while a ten-digit
// text is refused even if it is 0000000005.
bool ParseCount(urls::string_view text, int& value)
{
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    value = std::stoi(std::string(text));
    return true;
}

}  // namespace

Outcome GetState(Context& context)
{
    return Respond(context.outcome, "application/json", context.snapshot.json);
}

Outcome GetEvents(Context& context)
{
    Outcome outcome = context.outcome;
    outcome.response.Set("Content-Type", "text/event-stream");
    // HEAD asks what a stream would be, without opening one.
    if (context.request.method != "HEAD") outcome.action = Action::StartEvents;
    return outcome;
}

Outcome GetPlaylist(Context& context)
{
    Outcome outcome = context.outcome;
    outcome.offset = 0;
    outcome.limit = kDefaultPlaylistLimit;
    // Parameters are applied in order, so a repeated one overwrites the earlier:
    // "offset=5&offset=9" gives 9. One bad part refuses the whole query.
    for (auto param : context.target.params()) {
        // An empty query ("?") or an empty part ("?limit=5&") asks nothing.
        if (param.key.empty() && !param.has_value) continue;
        bool isOffset = param.key == "offset";
        bool isLimit = param.key == "limit";
        int value = 0;
        if (!isOffset && !isLimit) {
            return Fail(outcome, 400, "bad-request",
                        "unknown query parameter \"" + param.key + "\"; expected offset, limit");
        }
        // ParseCount already rules out negative numbers, so only limit needs a further bound; 0
        // passes for both, and 1001 fails for limit.
        if (!param.has_value || !ParseCount(param.value, value) ||
            (isLimit && value > kMaxPlaylistLimit)) {
            return Fail(outcome, 400, "bad-request",
                        isOffset ? "offset must be a whole number from 0"
                                 : "limit must be a whole number from 0 to 1000");
        }
        (isOffset ? outcome.offset : outcome.limit) = value;
    }
    // Comes after the query checks, so a malformed query gets 400 whether or not a player is
    // running.
    if (!context.snapshot.state.running) return NoPlayer(outcome);
    outcome.action = Action::ReadPlaylist;
    return outcome;
}

// The returned handler holds only kind and reads the snapshot from the context at each call, so
// one handler can serve many requests. Body errors (415, then 400) are reported before a missing
// player (409).
Handler Button(CommandKind kind)
{
    return [kind](Context& context) {
        const std::string& body = context.request.body;
        if (!body.empty()) {
            if (!IsJsonContentType(context.request.Header("content-type"))) {
                return Fail(context.outcome, 415, "not-json", "a body must be application/json");
            }
            if (!IsEmptyObject(body)) {
                return Fail(context.outcome, 400, "bad-request",
                            "this command takes no body, or an empty object");
            }
        }
        if (!context.snapshot.state.running) return NoPlayer(context.outcome);
        return Run(context.outcome, kind);
    };
}

// JSON, a player to apply it to, then the one field.
Handler Setting(std::vector<std::string> names, Setter setter)
{
    // Copies names and setter into the closure, which outlives this call. Here the missing player
    // (409) is reported before the body is parsed, so the setters can rely on a running player's
    // snapshot.
    return [names, setter](Context& context) {
        if (!IsJsonContentType(context.request.Header("content-type"))) {
            return Fail(context.outcome, 415, "not-json", "the body must be application/json");
        }
        if (!context.snapshot.state.running) return NoPlayer(context.outcome);
        BodyField field;
        std::string error;
        if (!OneField(context.request.body, names, field, error)) {
            return Fail(context.outcome, 400, "bad-request", error);
        }
        return setter(context, field);
    };
}

// A level is absolute and starts at 0; any other name is taken as a change, which may be negative.
// With maxVolume 100, level is checked against 0 to 100 and delta against -100 to 100. The names
// accepted are those given to Setting, so a third name there would be treated as a delta.
Outcome SetVolume(Context& context, const BodyField& field)
{
    long long top = context.snapshot.state.maxVolume;
    long long value = 0;
    std::string error;
    bool level = field.name == "level";
    if (!IntegerIn(field, level ? 0 : -top, top, value, error)) {
        return Fail(context.outcome, 400, "bad-request", error);
    }
    return Run(context.outcome, level ? CommandKind::SetVolume : CommandKind::ChangeVolume, value);
}

// Works as SetVolume does, but with a fixed bound: "seconds" starts at 0, and a delta may go as
// far back as forward.
Outcome SetPosition(Context& context, const BodyField& field)
{
    long long value = 0;
    std::string error;
    bool absolute = field.name == "seconds";
    if (!IntegerIn(field, absolute ? 0 : -kMaxSeekSeconds, kMaxSeekSeconds, value, error)) {
        return Fail(context.outcome, 400, "bad-request", error);
    }
    return Run(context.outcome, absolute ? CommandKind::Seek : CommandKind::SeekBy, value);
}

Outcome SetRating(Context& context, const BodyField& field)
{
    long long value = 0;
    std::string error;
    if (!IntegerIn(field, 0, 5, value, error)) {
        return Fail(context.outcome, 400, "bad-request", error);
    }
    return Run(context.outcome, CommandKind::Rate, value);
}

// The value must be a JSON boolean; 1 or "true" gets 400. The command carries it as 1 or 0. The
// field's name isn't checked here, so the route must allow only "on" for the error text to fit.
Setter Switch(CommandKind kind)
{
    return [kind](Context& context, const BodyField& field) {
        if (!field.value.is_boolean()) {
            return Fail(context.outcome, 400, "bad-request", "on must be true or false");
        }
        return Run(context.outcome, kind, field.value.get<bool>() ? 1 : 0);
    };
}

bool PlayEntryPath(const std::string& path, int& index)
{
    const std::string prefix = "/api/v1/playlist/";
    const std::string suffix = "/play";
    // Requiring more than prefix and suffix together (17 + 5 characters) leaves at least one
    // character for the index. It also keeps the subtraction below from wrapping for
    // "/api/v1/playlist/play", where both would match by sharing a slash. For
    // "/api/v1/playlist/12/play" the 24 characters leave "12".
    if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix)) {
        return false;
    }
    return ParseCount(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()),
                      index);
}

Handler PlayEntry(int index)
{
    return [index](Context& context) {
        // Borrows Button's body and player checks; any action other than RunCommand means they
        // refused, and that answer is passed on.
        Outcome checked = Button(CommandKind::PlayEntry)(context);
        if (checked.action != Action::RunCommand) return checked;
        // Indexes count from 0, so with 12 entries 11 is the last and 12 gets 404. The failure is
        // built from context.outcome, not checked, which already carries the command.
        if (index >= context.snapshot.state.count) {
            return Fail(context.outcome, 404, "not-found",
                        "no playlist entry " + std::to_string(index));
        }
        checked.command.value = index;
        return checked;
    };
}

}  // namespace zentrel::web

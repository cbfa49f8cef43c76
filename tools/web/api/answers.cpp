/*
 * Turns what the watcher reports back into the HTTP response or event text to send. Both response
 * functions take the headers chosen earlier and return them with the final status and body; a
 * playlist read that finds no player goes through CommandResponse, so both actions report that
 * failure alike.
 */
#include "tools/web/api/answers.h"

#include <nlohmann/json.hpp>

#include "tools/web/api/header_text.h"

namespace zentrel::web {

using Json = nlohmann::json;

// The final answers of the watcher's two actions.

HttpResponse CommandResponse(CommandStatus status, HttpResponse prepared)
{
    if (status == CommandStatus::Done) {
        prepared.status = 204;
        prepared.body.clear();
        return prepared;
    }
    HttpResponse error;
    switch (status) {
        case CommandStatus::NoSuchEntry:
            error = ErrorResponse(404, "not-found", "no such playlist entry");
            break;
        case CommandStatus::DeadlinePassed:
            error = ErrorResponse(503, "deadline-passed",
                                  "the command's X-Zentrel-Not-After time passed before it could "
                                  "be sent to the player: nothing was done");
            break;
        case CommandStatus::PlayerNotAnswering:
            // Nothing was done: the client may send the command again.
            error = ErrorResponse(503, "player-not-answering",
                                  "the player did not take the command: it is not answering");
            error.Set("Retry-After", "1");
            break;
        // Takes NoPlayer, which PlaylistResponse passes in, and any status without a case above.
        default:
            error = ErrorResponse(409, "no-player", "no player with the remote plug-in is running");
            break;
    }
    // The error starts without the prepared headers, so a browser on a listed origin could not
    // read it unless they were copied. Content-Type is left out because it would describe the
    // success body.
    for (const auto& header : prepared.headers) {
        if (Lower(header.first) != "content-type") error.Set(header.first, header.second);
    }
    return error;
}

HttpResponse PlaylistResponse(const PlaylistPage& page, HttpResponse prepared)
{
    if (!page.running) {
        return CommandResponse(CommandStatus::NoPlayer, std::move(prepared));
    }
    Json entries = Json::array();
    for (const PlaylistEntry& entry : page.entries) {
        entries.push_back({{"index", entry.index}, {"title", entry.title}});
    }
    nlohmann::ordered_json json;
    json["count"] = page.count;
    json["current"] = page.current;
    json["entries"] = entries;
    prepared.status = 200;
    prepared.Set("Content-Type", "application/json");
    // With the replace handler, a title that is not valid UTF-8 gets replacement characters; the
    // default handler would throw.
    prepared.body = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return prepared;
}

std::string StateEvent(const StateSnapshot& snapshot)
{
    // The blank line ends the event, so the JSON must hold no line break: one inside it would cut
    // the data field short.
    return "event: state\nid: " + std::to_string(snapshot.revision) + "\ndata: " + snapshot.json +
           "\n\n";
}

}  // namespace zentrel::web

// The answers that come after the handler: a command's or a playlist
// read's once the watcher has done it, and each event of the stream. The
// server calls them; they are plain functions of what came back.
#pragma once

#include <string>

#include "tools/web/api/http_types.h"
#include "tools/web/state/state.h"

namespace zentrel::web {

// The final responses of the two watcher actions; prepared carries the
// headers HandleRequest chose for the request (CORS, caching).
HttpResponse CommandResponse(CommandStatus status, HttpResponse prepared);
HttpResponse PlaylistResponse(const PlaylistPage& page, HttpResponse prepared);

// The text of one event of the stream.
std::string StateEvent(const StateSnapshot& snapshot);

}  // namespace zentrel::web

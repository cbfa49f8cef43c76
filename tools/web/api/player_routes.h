// The routes that read the player's state or send it commands: each checks
// what the request asks and hands the watcher's part on as an action.
#pragma once

#include <string>
#include <vector>

#include "tools/web/api/handler_context.h"
#include "tools/web/api/json_body.h"

namespace zentrel::web {

Outcome GetState(Context& context);
Outcome GetEvents(Context& context);
Outcome GetPlaylist(Context& context);

// A button: no body, or an empty object.
Handler Button(CommandKind kind);

// A PUT of one of the named fields, which setter checks and turns into a
// command.
using Setter = std::function<Outcome(Context&, const BodyField&)>;
Handler Setting(std::vector<std::string> names, Setter setter);
Outcome SetVolume(Context& context, const BodyField& field);
Outcome SetPosition(Context& context, const BodyField& field);
Outcome SetRating(Context& context, const BodyField& field);
Setter Switch(CommandKind kind);

// /api/v1/playlist/{index}/play, with a plain decimal index.
bool PlayEntryPath(const std::string& path, int& index);
Handler PlayEntry(int index);

}  // namespace zentrel::web

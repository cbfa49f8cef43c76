// The request handler: a plain function from a request and the latest state
// to what the server does next. It opens no socket and sends no window
// message, so tests may call it directly; what needs the watcher (commands,
// playlist titles) or a long-lived connection (events) it hands back as an
// action for the server.
#pragma once

#include "tools/web/api/answers.h"
#include "tools/web/api/api_settings.h"
#include "tools/web/api/http_types.h"
#include "tools/web/state/state.h"

namespace zentrel::web {

Outcome HandleRequest(const HttpRequest& request, const ApiSettings& settings,
                      const StateSnapshot& snapshot);

}  // namespace zentrel::web

// The API's fixed routes: each path with the methods it takes and its
// handler. The handler proper looks a request's path up here; the phone
// link clears a cookie on each path.
#pragma once

#include <string>
#include <vector>

#include "tools/web/api/handler_context.h"

namespace zentrel::web {

struct Route {
    const char* path;
    const char* allow;  // the methods, as the Allow header lists them
    Handler handler;
};

const std::vector<Route>& ApiRoutes();

// The paths of the routes, e.g. "/api/v1/state".
const std::vector<std::string>& ApiRoutePaths();

}  // namespace zentrel::web

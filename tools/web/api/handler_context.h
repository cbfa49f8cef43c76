// What the handler's parts share while one request is answered: the
// request, the settings and state it is answered from, and the outcome
// built so far, which carries the headers every answer gets.
#pragma once

#include <boost/url/url_view.hpp>

#include <functional>
#include <string>
#include <vector>

#include "tools/web/api/api_settings.h"
#include "tools/web/api/http_types.h"
#include "tools/web/state/state.h"

namespace zentrel::web {

struct Context {
    const HttpRequest& request;
    const ApiSettings& settings;
    const StateSnapshot& snapshot;
    boost::urls::url_view target;
    Outcome outcome;  // carries the headers chosen so far
};

using Handler = std::function<Outcome(Context&)>;

// An error document in place of the response, keeping the headers chosen
// so far.
Outcome Fail(Outcome outcome, int status, const std::string& code, const std::string& message);

// A 200 with this body.
Outcome Respond(Outcome outcome, const std::string& contentType, std::string body);

// The methods, as the Allow header lists them.
extern const char kGet[];
extern const char kPost[];
extern const char kPut[];

}  // namespace zentrel::web

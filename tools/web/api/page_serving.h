// The page's own files (page_files.h), and the phone link, which turns its
// token into the cookie and leaves the address bar.
#pragma once

#include <string>

#include "tools/web/api/handler_context.h"

namespace zentrel::web {

// The page may load only what it came with.
extern const char kContentSecurityPolicy[];

// path is the request's, decoded no further; any path outside /api/.
Outcome ServePage(Context& context, const std::string& path);

}  // namespace zentrel::web

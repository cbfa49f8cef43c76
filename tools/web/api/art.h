// /api/v1/art: the picture the plug-in named for the current entry, with
// an ETag for revalidation.
#pragma once

#include "tools/web/api/handler_context.h"

namespace zentrel::web {

Outcome GetArt(Context& context);

}  // namespace zentrel::web

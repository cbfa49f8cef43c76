// /api/v1/art: the picture the plug-in named for the current entry, with
// an ETag for revalidation. The handler only says which picture; the
// picture reader (art_reader.h) reads it off the server's thread and
// answers with ArtResponse.
#pragma once

#include <cstdint>

#include "tools/web/api/handler_context.h"
#include "tools/web/api/picture_file.h"

namespace zentrel::web {

const std::uint64_t kMaxPictureBytes = 16 * 1024 * 1024;

Outcome GetArt(Context& context);

// The picture's tag: size, time and path, so that a replaced picture gets
// a new one.
std::string PictureTag(const std::wstring& path, const std::string& version);

// The answer for query once its file has been looked at: none (nullptr),
// 404; a tag the client holds, 304; else the bytes.
HttpResponse ArtResponse(const ArtQuery& query, const std::string* version, std::string bytes,
                         HttpResponse prepared);

}  // namespace zentrel::web

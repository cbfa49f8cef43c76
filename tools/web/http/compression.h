// gzip answers (RFC 9110 8.4, 12.5.3): whether the client takes gzip, the
// compressed form of a body, and an answer made ready for the client that
// asked. The transport's business: the handler answers in one form, and
// this layer picks the coding. No Beast here, so the tests call it plainly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tools/web/api/http_types.h"

namespace zentrel::web {

// Accept-Encoding names gzip (or "*") with a q-value above 0; none sent:
// no. "x-gzip" is gzip (RFC 9110 8.4.1.3).
bool AcceptsGzip(const std::string* acceptEncoding);

// The gzip form of bytes; none when zlib fails (out of memory).
std::optional<std::string> Gzip(const std::string& bytes);

// JSON, text and SVG: the answers that compress; pictures already are, and
// the event stream stays as it is.
bool CompressibleType(const std::string& contentType);

// The tag of the gzip form of an answer whose plain form has this ETag:
// "-gzip" inside the quotes, so that each form has its own.
std::string GzipEntityTag(const std::string& tag);

// If-None-Match as the handler, who knows only the plain tags, is to read
// it: each gzip-form tag also as its plain tag.
std::string WithPlainEntityTags(const std::string& ifNoneMatch);

// Makes the handler's answer the one this client gets: for a compressible
// type, Vary: Accept-Encoding; for a body of compressFrom bytes or more and
// a client that takes gzip, the gzip form with its own ETag. A 304 keeps
// the tag of the form the client holds (the gzip one, if its If-None-Match
// named that). ifNoneMatch: the request's, or nullptr.
void EncodeForClient(HttpResponse& response, bool acceptsGzip, std::size_t compressFrom,
                     const std::string* ifNoneMatch);

}  // namespace zentrel::web

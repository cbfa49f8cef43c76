/*
 * Fits a finished answer to what the client accepts. AcceptsGzip reads the request's preference,
 * and EncodeForClient uses it with the answer's type and size to decide whether Gzip replaces the
 * body. Entity tags follow the form: GzipEntityTag marks the compressed one, and
 * WithPlainEntityTags undoes the mark so that revalidation can match a tag known only in its plain
 * form.
 */
#include "tools/web/http/compression.h"

#include <zlib.h>

#include <cstdlib>
#include <memory>

#include "tools/web/api/header_text.h"

namespace zentrel::web {

namespace {

// The header's value, or nullptr.
std::string* Find(HttpResponse& response, const std::string& lowerCaseName)
{
    for (auto& header : response.headers) {
        if (Lower(header.first) == lowerCaseName) return &header.second;
    }
    return nullptr;
}

// The items of a comma-separated list, trimmed, empty ones left out.
template <typename Visit>
void ForEachItem(const std::string& list, Visit visit)
{
    size_t at = 0;
    // The last item ends at the list's size, which puts at one past it and stops the loop.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        std::string item = Trim(list.substr(at, comma - at));
        if (!item.empty()) visit(item);
        at = comma + 1;
    }
}

// An Accept-Encoding item's coding and q-value ("gzip;q=0.5"); a q-value
// that is not one reads as 0, so that a malformed item never turns gzip on.
void ParseCoding(const std::string& item, std::string& coding, double& quality)
{
    // Without a semicolon the whole item is the coding, the loop is skipped and the quality stays
    // 1.
    size_t semicolon = item.find(';');
    coding = Lower(Trim(item.substr(0, semicolon)));
    quality = 1;
    while (semicolon != std::string::npos) {
        size_t next = item.find(';', semicolon + 1);
        std::string parameter = Lower(Trim(item.substr(semicolon + 1, next - semicolon - 1)));
        if (parameter.rfind("q=", 0) == 0) {
            std::string value = parameter.substr(2);
            char* end = nullptr;
            quality = std::strtod(value.c_str(), &end);
            // strtod stops at the first character it can't use, so "0.5x" leaves end on the x and
            // reads as 0, as does an out-of-range "2".
            if (value.empty() || *end != '\0' || quality < 0 || quality > 1) quality = 0;
        }
        semicolon = next;
    }
}

// Accepts strong tags and weak ones (W/"v1"); the size test keeps a lone quote from counting as
// both ends.
bool Quoted(const std::string& tag)
{
    return tag.size() >= 2 && tag.back() == '"' &&
           (tag.front() == '"' || tag.rfind("W/\"", 0) == 0);
}

// Includes the closing quote, so a match can only be at the end of a tag.
const char kGzipSuffix[] = "-gzip\"";

}  // namespace

bool AcceptsGzip(const std::string* acceptEncoding)
{
    if (acceptEncoding == nullptr) return false;
    // The named coding wins over "*", whatever their order.
    std::optional<double> gzip, any;
    ForEachItem(*acceptEncoding, [&](const std::string& item) {
        std::string coding;
        double quality = 0;
        ParseCoding(item, coding, quality);
        if (coding == "gzip" || coding == "x-gzip") gzip = quality;
        if (coding == "*") any = quality;
    });
    // An explicit refusal counts: "gzip;q=0, *" gives gzip 0 and any 1, and the answer is no.
    if (gzip) return *gzip > 0;
    return any && *any > 0;
}

std::optional<std::string> Gzip(const std::string& bytes)
{
    // Zeroed fields make zlib use its own allocator.
    z_stream stream{};
    // 15 + 16: a window of 32 KiB, with the gzip header and trailer.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return std::nullopt;
    }
    // Calls deflateEnd on each return from here on; it is set up only after deflateInit2
    // succeeded.
    std::unique_ptr<z_stream, int (*)(z_stream*)> owned(&stream, deflateEnd);
    // deflateBound gives the worst-case size for this stream's settings, so a single deflate call
    // with Z_FINISH can complete; anything but Z_STREAM_END is a failure. The spare room is cut
    // off afterwards.
    std::string compressed(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&compressed[0]);
    stream.avail_out = static_cast<uInt>(compressed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    compressed.resize(stream.total_out);
    return compressed;
}

bool CompressibleType(const std::string& contentType)
{
    // Parameters are dropped before comparing: "text/html; charset=utf-8" is judged as
    // "text/html".
    std::string type = Lower(Trim(contentType.substr(0, contentType.find(';'))));
    // The event stream's events are small, and each must reach the client
    // as it is written.
    if (type == "text/event-stream") return false;
    return type.rfind("text/", 0) == 0 || type == "application/json" ||
           type == "application/manifest+json" || type == "image/svg+xml";
}

std::string GzipEntityTag(const std::string& tag)
{
    // A tag without proper quotes is left as it is. Otherwise the closing quote gives way to the
    // suffix, which brings its own: "v1" becomes "v1-gzip", and a W/ prefix stays.
    if (!Quoted(tag)) return tag;
    return tag.substr(0, tag.size() - 1) + kGzipSuffix;
}

// Keeps the original list and appends the plain tags: a header of "v1-gzip" becomes "v1-gzip",
// "v1". Tags without the suffix add nothing.
std::string WithPlainEntityTags(const std::string& ifNoneMatch)
{
    std::string plain;
    ForEachItem(ifNoneMatch, [&](const std::string& item) {
        // sizeof counts the terminating zero, hence the minus 1, leaving 6 characters.
        const size_t suffix = sizeof kGzipSuffix - 1;
        if (Quoted(item) && item.size() > suffix &&
            item.compare(item.size() - suffix, suffix, kGzipSuffix) == 0) {
            plain += ", " + item.substr(0, item.size() - suffix) + "\"";
        }
    });
    return ifNoneMatch + plain;
}

void EncodeForClient(HttpResponse& response, bool acceptsGzip, std::size_t compressFrom,
                     const std::string* ifNoneMatch)
{
    // A 304 has no body to compress, so only its tag and Vary may change.
    if (response.status == 304) {
        std::string* tag = Find(response, "etag");
        // The form the client holds is the one its If-None-Match named.
        if (tag != nullptr && acceptsGzip && ifNoneMatch != nullptr &&
            ifNoneMatch->find(GzipEntityTag(*tag)) != std::string::npos) {
            *tag = GzipEntityTag(*tag);
            response.Set("Vary", "Accept-Encoding");
        }
        return;
    }
    const std::string* type = Find(response, "content-type");
    // An answer that already has a Content-Encoding is left alone, so nothing is encoded twice.
    if (type == nullptr || !CompressibleType(*type) || Find(response, "content-encoding")) return;
    // Vary is set before the decision to compress, because a cache must also know that a plain
    // answer depends on Accept-Encoding. An existing Vary is extended, not replaced.
    if (std::string* vary = Find(response, "vary")) {
        if (Lower(*vary).find("accept-encoding") == std::string::npos) {
            *vary += ", Accept-Encoding";
        }
    } else {
        response.Set("Vary", "Accept-Encoding");
    }
    if (!acceptsGzip || response.body.size() < compressFrom) return;
    std::optional<std::string> compressed = Gzip(response.body);
    // Compressed or not, the answer is right: plain is never wrong.
    if (!compressed || compressed->size() >= response.body.size()) return;
    // Body, Content-Encoding and tag change together, and only once the compressed form has proved
    // smaller; otherwise the plain answer keeps its plain tag.
    response.body = std::move(*compressed);
    response.Set("Content-Encoding", "gzip");
    if (std::string* tag = Find(response, "etag")) *tag = GzipEntityTag(*tag);
}

}  // namespace zentrel::web

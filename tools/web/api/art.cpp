/*
 * Answers a request for the current entry's picture in two steps, with the file read between them.
 * GetArt takes the path from the snapshot and hands back a ReadArt action; ArtResponse then builds
 * the answer from the version and bytes that were read. The client's If-None-Match travels along
 * in the query, because the tag to compare it with depends on the file's version.
 */
#include "tools/web/api/art.h"

#include <cstdio>
#include <cwctype>
#include <functional>

#include "tools/web/api/header_text.h"
#include "tools/web/api/picture_file.h"

namespace zentrel::web {

namespace {

struct PictureType {
    const wchar_t* extension;
    const char* contentType;
};

const PictureType kPictureTypes[] = {
    {L".jpg", "image/jpeg"}, {L".jpeg", "image/jpeg"}, {L".png", "image/png"},
    {L".gif", "image/gif"},  {L".bmp", "image/bmp"},   {L".webp", "image/webp"},
};

const char* PictureContentType(const std::wstring& path)
{
    // The last dot may belong to a folder: "a.b\cover" yields ".b\cover", which matches no type
    // and so gives null. "Cover.JPG" is lowered to ".jpg" and found.
    size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos) return nullptr;
    std::wstring extension = path.substr(dot);
    for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
    for (const PictureType& type : kPictureTypes) {
        if (extension == type.extension) return type.contentType;
    }
    return nullptr;
}

// If-None-Match as RFC 9110 reads it: "*", or a list of tags compared
// weakly (W/"x" matches "x").
bool NoneMatch(const std::string& header, const std::string& tag)
{
    std::string bare = tag.substr(0, 2) == "W/" ? tag.substr(2) : tag;
    size_t at = 0;
    // For the tag "5-1f" in quotes, the header "4-1f", W/"5-1f" fails on its first item and
    // matches on the second once W/ is dropped. An empty header matches nothing.
    while (at < header.size()) {
        size_t comma = header.find(',', at);
        if (comma == std::string::npos) comma = header.size();
        std::string item = Trim(header.substr(at, comma - at));
        if (item == "*") return true;
        if (item.substr(0, 2) == "W/") item = item.substr(2);
        if (item == bare) return true;
        at = comma + 1;
    }
    return false;
}

}  // namespace

// Only the picture the plug-in named for the current entry, whatever the
// request's path or query says: no part of the request reaches the file
// system.
Outcome GetArt(Context& context)
{
    Outcome outcome = context.outcome;
    const std::wstring& path = context.snapshot.state.texts.artPath;
    const char* contentType = PictureContentType(path);
    // A file whose extension is not in the table is refused here, before any read is asked for.
    if (!context.snapshot.state.running || path.empty() || contentType == nullptr) {
        return Fail(outcome, 404, "not-found", "the current entry has no picture");
    }
    outcome.action = Action::ReadArt;
    outcome.art.path = path;
    outcome.art.contentType = contentType;
    if (const std::string* match = context.request.Header("if-none-match")) {
        outcome.art.ifNoneMatch = *match;
    }
    return outcome;
}

std::string PictureTag(const std::wstring& path, const std::string& version)
{
    char name[20];
    // The path's hash keeps two pictures with the same version apart. A 64-bit hash takes at most
    // 16 hex digits, so it fits the buffer with its terminator.
    snprintf(name, sizeof name, "%zx", std::hash<std::wstring>()(path));
    return "\"" + version + "-" + name + "\"";
}

HttpResponse ArtResponse(const ArtQuery& query, const std::string* version, std::string bytes,
                         HttpResponse prepared)
{
    if (version == nullptr) {
        HttpResponse none = ErrorResponse(404, "not-found", "the current entry has no picture");
        for (const auto& header : prepared.headers) {
            if (Lower(header.first) != "content-type") none.Set(header.first, header.second);
        }
        return none;
    }
    std::string tag = PictureTag(query.path, *version);
    prepared.Set("ETag", tag);
    // Revalidated each time rather than kept: the ETag makes that cheap.
    prepared.Set("Cache-Control", "no-cache");
    // Tag and caching headers are already set, so a 304 carries them too; the bytes read are
    // dropped.
    if (query.ifNoneMatch && NoneMatch(*query.ifNoneMatch, tag)) {
        prepared.status = 304;
        return prepared;
    }
    prepared.status = 200;
    prepared.Set("Content-Type", query.contentType);
    prepared.body = std::move(bytes);
    return prepared;
}

}  // namespace zentrel::web

#include "tools/web/api/page_serving.h"

#include "tools/web/api/header_text.h"
#include "tools/web/api/page_files.h"
#include "tools/web/api/routes.h"
#include "tools/web/api/token_digest.h"

namespace zentrel::web {

const char kContentSecurityPolicy[] =
    "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

namespace {

struct PageType {
    const char* extension;
    const char* contentType;
};

const PageType kPageTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
};

const char* PageContentType(const std::string& name)
{
    size_t dot = name.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : Lower(name.substr(dot));
    for (const PageType& type : kPageTypes) {
        if (extension == type.extension) return type.contentType;
    }
    return "application/octet-stream";
}

const PageFile* FindPageFile(const std::string& path)
{
    std::string name = path == "/" ? "index.html" : path.substr(1);
    for (std::size_t i = 0; i < kPageFileCount; ++i) {
        if (name == kPageFiles[i].name) return &kPageFiles[i];
    }
    return nullptr;
}

// The cookie for the whole site; and, since a cookie of the same name set
// for a narrower path (by a page on another port of this host) would be
// sent before it, that one expired for each path the page's requests take.
void SetTokenCookie(HttpResponse& response, const ApiSettings& settings)
{
    const std::string name = settings.tokenCookieName;
    const char kAttributes[] = "; HttpOnly; SameSite=Strict";
    response.Add("Set-Cookie", name + "=" + settings.tokenCookieValue +
                                   "; Path=/; Max-Age=31536000" + kAttributes);
    std::vector<std::string> paths = {"/api", "/api/", "/api/v1", "/api/v1/", "/api/v1/playlist/"};
    paths.insert(paths.end(), ApiRoutePaths().begin(), ApiRoutePaths().end());
    for (const std::string& path : paths) {
        response.Add("Set-Cookie", name + "=; Path=" + path + "; Max-Age=0" + kAttributes);
    }
}

}  // namespace

// The page's files need no token: they hold no data. The phone link's
// token becomes a cookie, and the address bar loses it.
Outcome ServePage(Context& context, const std::string& path)
{
    Outcome outcome = context.outcome;
    const PageFile* file = FindPageFile(path);
    if (file == nullptr) return Fail(outcome, 404, "not-found", "no such page");
    const std::string& method = context.request.method;
    if (method != "GET" && method != "HEAD") {
        outcome.response.Set("Allow", kGet);
        return Fail(outcome, 405, "method-not-allowed", method + " is not allowed here");
    }
    auto token = context.target.params().find("token");
    if (path == "/" && token != context.target.params().end()) {
        std::string given = (*token).value;
        if (context.settings.tokenRequired) {
            if (!TokensEqual(given, context.settings.token)) {
                // A browser that opened a wrong or old link gets the page,
                // which says so in its own prompt, rather than raw JSON.
                const std::string* accept = context.request.Header("accept");
                if (accept == nullptr || accept->find("text/html") == std::string::npos) {
                    return Fail(outcome, 401, "bad-token",
                                "the link's token is not this program's");
                }
                outcome.response.status = 401;
                outcome.response.Set("Cache-Control", "no-store");
                outcome.response.Set("Content-Security-Policy", kContentSecurityPolicy);
                return Respond(outcome, PageContentType(file->name),
                               std::string(reinterpret_cast<const char*>(file->data), file->size));
            }
            SetTokenCookie(outcome.response, context.settings);
        }
        outcome.response.status = 303;
        outcome.response.Set("Location", "/");
        outcome.response.Set("Cache-Control", "no-store");
        return outcome;
    }
    outcome.response.Set("Content-Security-Policy", kContentSecurityPolicy);
    outcome.response.Set("Cache-Control", "no-cache");
    return Respond(outcome, PageContentType(file->name),
                   std::string(reinterpret_cast<const char*>(file->data), file->size));
}

}  // namespace zentrel::web

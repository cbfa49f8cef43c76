/*
 * Answers the pairing page, the pairing status and the phones switch, for clients on this machine
 * only. HandlePairingRequest picks the route by exact path and hands a copy of base to one of
 * three route functions. Each checks the method first; the status and the switch then check the
 * origin before they touch PairingControl, and the switch also checks the media type and the body.
 * Refusals go through Answer, which builds them on that same copy.
 */
#include "tools/web/api/pairing.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "tools/web/api/header_text.h"
#include "tools/web/api/json_body.h"
#include "tools/web/api/page_files.h"

namespace zentrel::web {

namespace {

const char kPairPage[] = "pair.html";
const char kContentSecurityPolicy[] =
    "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

Outcome Answer(const Outcome& base, HttpResponse error)
{
    Outcome outcome = base;
    // The headers of base win over the error's defaults, which is how those set in
    // HandlePairingRequest reach a refusal too.
    for (const auto& header : base.response.headers) error.Set(header.first, header.second);
    outcome.action = Action::Respond;
    outcome.response = error;
    return outcome;
}

Outcome Fail(const Outcome& base, int status, const std::string& code, const std::string& message)
{
    return Answer(base, ErrorResponse(status, code, message));
}

Outcome NotHere(const Outcome& base, const std::string& path)
{
    return Fail(base, 404, "not-found", "no such path: " + path);
}

bool MethodIs(const HttpRequest& request, const char* allow)
{
    const std::string& method = request.method;
    // Any allow other than exactly "POST" means GET or HEAD; the method compares with case, as
    // sent.
    return std::string(allow) == "POST" ? method == "POST" : method == "GET" || method == "HEAD";
}

Outcome WrongMethod(const Outcome& base, const HttpRequest& request, const char* allow)
{
    Outcome outcome =
        Fail(base, 405, "method-not-allowed", request.method + " is not allowed here");
    // Fail builds a new response, so Allow goes onto its result.
    outcome.response.Set("Allow", allow);
    return outcome;
}

// The request comes from the pairing page itself, as far as the browser
// says: a page of another origin may neither read the link (it carries the
// token) nor switch phones on. requireOrigin: the browser must say so
// (every browser sends Origin with a POST), rather than merely not deny it.
bool FromOwnOrigin(const HttpRequest& request, bool requireOrigin)
{
    if (const std::string* site = request.Header("sec-fetch-site")) {
        std::string value = Lower(*site);
        // "none" is what a browser sends when the user opened the address directly: a read accepts
        // it, a switch does not. "same-site" is refused too, since a page on another port of this
        // host counts as the same site.
        if (value != "same-origin" && !(value == "none" && !requireOrigin)) return false;
    }
    const std::string* origin = request.Header("origin");
    const std::string* host = request.Header("host");
    // A browser may leave Origin out of a same-origin GET, and a client that is no browser may
    // send neither header; reads let both through.
    if (origin == nullptr) return !requireOrigin;
    // The port counts: a page from localhost:9090 does not match Host localhost:8080. An Origin of
    // "null" never matches, as it lacks the scheme.
    return host != nullptr && Lower(*origin) == "http://" + Lower(*host);
}

const PageFile* PairPage()
{
    for (std::size_t i = 0; i < kPageFileCount; ++i) {
        if (std::string(kPageFiles[i].name) == kPairPage) return &kPageFiles[i];
    }
    return nullptr;
}

Outcome ServePairPage(const HttpRequest& request, const Outcome& base, const std::string& path)
{
    if (!MethodIs(request, "GET")) return WrongMethod(base, request, "GET, HEAD");
    const PageFile* page = PairPage();
    if (page == nullptr) return NotHere(base, path);
    Outcome outcome = base;
    outcome.response.Set("Content-Type", "text/html; charset=utf-8");
    outcome.response.Set("Content-Security-Policy", kContentSecurityPolicy);
    // Replaces the no-store from HandlePairingRequest: the page is a fixed file, so a browser may
    // keep it as long as it revalidates.
    outcome.response.Set("Cache-Control", "no-cache");
    outcome.response.body.assign(reinterpret_cast<const char*>(page->data), page->size);
    return outcome;
}

Outcome GetPairing(const HttpRequest& request, const Outcome& base, const PairingControl& control)
{
    if (!MethodIs(request, "GET")) return WrongMethod(base, request, "GET, HEAD");
    if (!FromOwnOrigin(request, false)) {
        return Fail(base, 403, "origin-not-allowed", "only the pairing page may read this");
    }
    PairingStatus status = control.Pairing();
    nlohmann::ordered_json json;
    json["phonesOn"] = status.phonesOn;
    json["phoneLinks"] = status.phoneLinks;
    json["addresses"] = status.addresses;
    json["canSwitch"] = status.canSwitch;
    // Sent as null when there is no message, so the key is present in each answer.
    json["message"] = status.message ? nlohmann::ordered_json(*status.message) : nullptr;
    Outcome outcome = base;
    outcome.response.Set("Content-Type", "application/json");
    outcome.response.body =
        json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return outcome;
}

Outcome SwitchPhones(const HttpRequest& request, const Outcome& base, PairingControl& control)
{
    if (!MethodIs(request, "POST")) return WrongMethod(base, request, "POST");
    if (!FromOwnOrigin(request, true)) {
        return Fail(base, 403, "origin-not-allowed", "only the pairing page may switch phones");
    }
    const std::string* type = request.Header("content-type");
    if (type == nullptr || Lower(type->substr(0, type->find(';'))) != "application/json") {
        return Fail(base, 415, "not-json", "the body must be application/json");
    }
    std::string error;
    nlohmann::json body = ParseBody(request.body, error);
    // ParseBody discards a repeated key, so {"on":true,"on":false} is refused here instead of one
    // value winning. contains has to come before body["on"], which would insert a missing key.
    if (body.is_discarded() || !body.is_object() || body.size() != 1 || !body.contains("on") ||
        !body["on"].is_boolean()) {
        return Fail(base, 400, "bad-request", "the body must be {\"on\": true} or {\"on\": false}");
    }
    if (!control.RequestPhones(body["on"].get<bool>())) {
        return Fail(base, 409, "cannot-switch",
                    "this zentrel-web listens where its command line says; the tray program "
                    "switches phones on and off");
    }
    Outcome outcome = base;
    outcome.response.status = 204;
    return outcome;
}

}  // namespace

std::optional<Outcome> HandlePairingRequest(const HttpRequest& request, const std::string& path,
                                            PairingControl* control, const Outcome& base)
{
    bool page = path == "/pair" || path == "/pair.html";
    bool status = path == "/api/v1/pairing";
    bool phones = path == "/api/v1/pairing/phones";
    // No outcome means the path is none of these, and the caller still has to answer it.
    if (!page && !status && !phones) return std::nullopt;

    Outcome outcome = base;
    // Set before the loopback check, so that its 404 carries both headers as well.
    outcome.response.Set("Cache-Control", "no-store");
    // Never embedded in or read by a page of another origin.
    outcome.response.Set("Cross-Origin-Resource-Policy", "same-origin");
    // A client elsewhere gets the same 404 as one asking when there is no control. This has to
    // stay ahead of the calls below, which dereference control.
    if (!request.fromLoopback || control == nullptr) return NotHere(outcome, path);
    if (page) return ServePairPage(request, outcome, path);
    if (status) return GetPairing(request, outcome, *control);
    return SwitchPhones(request, outcome, *control);
}

}  // namespace zentrel::web

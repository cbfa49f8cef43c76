// The portable pieces under the server, natively: the token cookie's
// digest, the wide texts' UTF-8, and the picture's revalidation, which the
// request handler reads through picture_file.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>

#include "scripted_state_source.h"
#include "tools/web/api/api.h"
#include "tools/web/api/art_reader.h"
#include "tools/web/api/token_digest.h"
#include "tools/web/state/wide_text.h"

using namespace zentrel::web;

namespace {

// The first half checks HmacSha256 against a published vector, so the cookie checks below rest on
// a known digest; the second half checks how the cookie value depends on token and port.
TEST(TokenCookie, IsAKnownHmacSha256OfThePortsLabelAndNeverTheToken)
{
    // RFC 4231, test case 2.
    std::string digest = HmacSha256("Jefe", "what do ya want for nothing?");
    std::string hex;
    char pair[3];
    for (char c : digest) {
        // The cast matters where char is signed: the digest's second byte, 0xdc, would otherwise
        // be promoted to a negative int and print as "ffffffdc", which the three-byte buffer would
        // cut to "ff".
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        hex += pair;
    }
    EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(TokenCookieName(8642), "zentrel_token_8642");
    std::string value = TokenCookieValue(token, 8642);
    // A 32-byte SHA-256 digest written as two hex digits a byte takes 64 characters.
    EXPECT_EQ(value.size(), 64u);
    // Looking for the token's first eight characters also catches a value that holds the whole
    // token.
    EXPECT_EQ(value.find(token.substr(0, 8)), std::string::npos);
    // The port goes into the value as well as into the name, so a value made for 8642 does not
    // match on 8643. The same token and port must give the same value again, or a cookie set
    // earlier would stop matching once the value is recomputed.
    EXPECT_NE(value, TokenCookieValue(token, 8643));
    EXPECT_EQ(value, TokenCookieValue(token, 8642));
}

TEST(WideText, BecomesUtf8WithReplacementsForWhatIsNotUnicode)
{
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    const Case cases[] = {
        {L"", ""},
        {L"Blue Hours", "Blue Hours"},
        {L"caf\u00e9 \u6771", "caf\xc3\xa9 \xe6\x9d\xb1"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xef\xbf\xbd"},
        {std::wstring(1, static_cast<wchar_t>(0xDC00)) + L"x", "\xef\xbf\xbdx"},
    };
    for (const Case& c : cases) EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
    // A single wchar_t holds U+1F3B5 where the type has four bytes. With two bytes the cast would
    // cut it to 0xF3B5, another character, so the four-byte UTF-8 case is left out there.
    if (sizeof(wchar_t) == 4) {
        EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x1F3B5))), "\xf0\x9f\x8e\xb5");
    }
}

HttpRequest ArtRequest(const std::string& ifNoneMatch)
{
    HttpRequest request;
    request.method = "GET";
    request.target = "/api/v1/art";
    request.headers = {{"host", "127.0.0.1"}};
    // An empty argument means that the header is absent, not that it is sent empty, so the first
    // fetch of the picture is an unconditional one.
    if (!ifNoneMatch.empty()) request.headers.emplace_back("if-none-match", ifNoneMatch);
    request.fromLoopback = true;
    return request;
}

// The handler's answer, with the picture reader's part carried out as the
// server does.
HttpResponse Answer(ArtReader& reader, const HttpRequest& request, const ApiSettings& settings,
                    const StateSnapshot& snapshot)
{
    Outcome outcome = HandleRequest(request, settings, snapshot);
    // Any other action means the handler's own response is taken as it is, and the reader is never
    // called.
    if (outcome.action != Action::ReadArt) return outcome.response;
    // The callback shares ownership of the promise, so an answer that comes after the wait below
    // has given up still finds it alive. The pointer also keeps the lambda copyable, which a
    // captured promise, being move-only, would not.
    auto answer = std::make_shared<std::promise<HttpResponse>>();
    std::future<HttpResponse> answered = answer->get_future();
    reader.Read(outcome.art, outcome.response,
                [answer](HttpResponse response) { answer->set_value(std::move(response)); });
    // The limit turns a reader that never calls back into a failed test instead of a hang.
    // ADD_FAILURE is used because the ASSERT macros return void and cannot stand in a function
    // that returns a response.
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the picture reader did not answer";
        return HttpResponse();
    }
    return answered.get();
}

TEST(Art, IfNoneMatchTakesListsStarAndWeakTags)
{
    std::string path = testing::TempDir() + "art-test.jpg";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the reader opens the file.
    std::ofstream(path) << "not really a JPEG";
    StateSnapshot snapshot;
    snapshot.state = ScriptedStateSource::Playing();
    snapshot.state.texts.artPath = std::wstring(path.begin(), path.end());
    ApiSettings settings;
    std::unique_ptr<ArtReader> reader = MakeArtReader();

    HttpResponse first = Answer(*reader, ArtRequest(""), settings, snapshot);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "not really a JPEG");
    std::string tag;
    for (const auto& header : first.headers) {
        if (header.first == "ETag") tag = header.second;
    }
    // The cases below are built from this tag; with an empty one, rows such as "W/" + tag would
    // test nothing useful.
    ASSERT_FALSE(tag.empty());
    struct Case {
        std::string header;
        int status;
    };
    // A match may be the tag itself, its weak form, a later entry of a list, or "*". A list
    // without the tag, weak or not, gets the picture again with 200.
    const Case cases[] = {
        {tag, 304}, {"W/" + tag, 304},  {"\"other\", " + tag, 304},
        {"*", 304}, {"\"other\"", 200}, {"W/\"other\", \"more\"", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        HttpResponse response = Answer(*reader, ArtRequest(c.header), settings, snapshot);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body.empty(), c.status == 304);
    }
    std::remove(path.c_str());
}

// What docs/web.md says of the queries, the bounds and the preflight, as
// the handler answers it.
TEST(Handler, AnswersAsTheGuideSays)
{
    StateSnapshot snapshot;
    snapshot.state = ScriptedStateSource::Playing();
    ApiSettings settings;
    settings.allowedOrigins = {"http://dash.lan"};
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        std::string origin;
        int status;  // 0: handed on as an action
        int offset;
    };
    // The offset rows show the parser's rules: 999999999 is the largest value taken, a missing
    // value or a sign is refused, the last of two offsets wins, and a trailing "&" does no harm.
    // For delta, 2147483 times 1000 still fits a signed 32-bit integer and 2147484 times 1000 does
    // not. The preflight gets 204 for a listed origin on an API path; the same origin on "/" or an
    // unlisted one gets 405.
    const Case cases[] = {
        {"GET", "/api/v1/playlist?", "", "", 0, 0},
        {"GET", "/api/v1/playlist?offset=999999999", "", "", 0, 999999999},
        {"GET", "/api/v1/playlist?offset=1000000000", "", "", 400, 0},
        {"GET", "/api/v1/playlist?offset", "", "", 400, 0},
        {"GET", "/api/v1/playlist?offset=", "", "", 400, 0},
        {"GET", "/api/v1/playlist?offset=+1", "", "", 400, 0},
        {"GET", "/api/v1/playlist?offset=1&offset=2", "", "", 0, 2},
        {"GET", "/api/v1/playlist?offset=3&", "", "", 0, 3},
        {"GET", "/api/v1/playlist?=3", "", "", 400, 0},
        {"GET", "/api/v1/playlist?limit=1000", "", "", 0, 0},
        {"GET", "/api/v1/playlist?limit=1001", "", "", 400, 0},
        {"PUT", "/api/v1/position", R"({"delta":-2147483})", "", 0, 0},
        {"PUT", "/api/v1/position", R"({"delta":2147484})", "", 400, 0},
        {"PUT", "/api/v1/position", R"({"delta":-2147484})", "", 400, 0},
        {"GET", "/api/v1/art?a b", "", "", 400, 0},
        {"GET", "/index.html", "", "", 200, 0},
        {"GET", "/icon.svg", "", "", 200, 0},
        {"OPTIONS", "/api/v1/next", "", "http://dash.lan", 204, 0},
        {"OPTIONS", "/", "", "http://dash.lan", 405, 0},
        {"OPTIONS", "/api/v1/next", "", "http://evil.example", 405, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        HttpRequest request;
        request.method = c.method;
        request.target = c.target;
        request.body = c.body;
        request.headers = {{"host", "127.0.0.1"}, {"content-type", "application/json"}};
        if (!c.origin.empty()) request.headers.emplace_back("origin", c.origin);
        Outcome outcome = HandleRequest(request, settings, snapshot);
        if (c.status == 0) {
            EXPECT_NE(outcome.action, Action::Respond) << outcome.response.body;
            // Checked for the position command too, where the offset must stay 0.
            EXPECT_EQ(outcome.offset, c.offset);
        } else {
            EXPECT_EQ(outcome.action, Action::Respond);
            EXPECT_EQ(outcome.response.status, c.status) << outcome.response.body;
        }
    }

    // No Host: 403, and the answer does not close the connection (the
    // server keeps it unless the request said otherwise).
    HttpRequest noHost;
    noHost.method = "GET";
    noHost.target = "/api/v1/state";
    Outcome refused = HandleRequest(noHost, settings, snapshot);
    EXPECT_EQ(refused.response.status, 403);
    for (const auto& header : refused.response.headers) EXPECT_NE(header.first, "Connection");
}

// ---------------------------------------------------------------- the token

HttpRequest StateRequest(std::vector<std::pair<std::string, std::string>> headers)
{
    HttpRequest request;
    request.method = "GET";
    request.target = "/api/v1/state";
    request.headers = std::move(headers);
    request.headers.emplace_back("host", "192.168.1.20:8642");
    return request;
}

// Cookie name and value must come from the same token and port, since the value changes with
// either. Tests that need a valid cookie take both from here instead of deriving them again.
ApiSettings TokenSettings()
{
    ApiSettings settings;
    settings.tokenRequired = true;
    settings.token = "0123456789abcdef0123456789abcdef";
    settings.tokenCookieName = TokenCookieName(8642);
    settings.tokenCookieValue = TokenCookieValue(settings.token, 8642);
    return settings;
}

// A page on another port of this host can set a cookie of the token's name
// that the browser sends first: any cookie of that name that is valid lets
// the request in, whatever else is sent beside it.
TEST(Token, AnyValidCredentialLetsTheRequestInWhateverShadowsIt)
{
    const ApiSettings settings = TokenSettings();
    const std::string name = settings.tokenCookieName;
    const std::string valid = name + "=" + settings.tokenCookieValue;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        const char* authenticate;  // WWW-Authenticate; "" for none
    };
    // The two 401 forms differ by what was sent. A wrong cookie of this port's name, or an
    // Authorization header that does not fit, gets the invalid_token error. A cookie named for
    // another port counts as no credential, even though it carries the right value, and gets the
    // bare "Bearer" that an empty request gets.
    const Case cases[] = {
        {"a shadowing cookie first", {{"cookie", name + "=00; " + valid}}, 200, ""},
        {"a shadowing cookie after", {{"cookie", valid + "; " + name + "=00"}}, 200, ""},
        {"two Cookie headers joined", {{"cookie", name + "=0000, theme=dark; " + valid}}, 200, ""},
        {"Basic beside a valid cookie",
         {{"authorization", "Basic dXNlcjpwYXNz"}, {"cookie", valid}},
         200,
         ""},
        {"a wrong Bearer beside a valid cookie",
         {{"authorization", "Bearer 00"}, {"cookie", valid}},
         200,
         ""},
        {"only shadowing cookies",
         {{"cookie", name + "=00; " + name + "=11"}},
         401,
         "Bearer error=\"invalid_token\""},
        {"Basic alone",
         {{"authorization", "Basic dXNlcjpwYXNz"}},
         401,
         "Bearer error=\"invalid_token\""},
        {"another port's cookie",
         {{"cookie", "zentrel_token_1=" + settings.tokenCookieValue}},
         401,
         "Bearer"},
        {"nothing", {}, 401, "Bearer"},
    };
    StateSnapshot snapshot;
    snapshot.json = "{}";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome = HandleRequest(StateRequest(c.headers), settings, snapshot);
        EXPECT_EQ(outcome.response.status, c.status) << outcome.response.body;
        // Stays empty when the answer has no such header, which is what the 200 rows expect.
        std::string authenticate;
        for (const auto& header : outcome.response.headers) {
            if (header.first == "WWW-Authenticate") authenticate = header.second;
        }
        EXPECT_EQ(authenticate, c.authenticate);
    }
}

// The phone link sets the cookie for the whole site and clears one of the
// same name set for a narrower path, which the browser would send first.
TEST(Token, ThePhoneLinkClearsCookiesThatCouldShadowItsOwn)
{
    const ApiSettings settings = TokenSettings();
    HttpRequest link;
    link.method = "GET";
    link.target = "/?token=" + settings.token;
    link.headers = {{"host", "192.168.1.20:8642"}};
    Outcome outcome = HandleRequest(link, settings, StateSnapshot());
    ASSERT_EQ(outcome.response.status, 303);
    std::vector<std::string> cookies;
    for (const auto& header : outcome.response.headers) {
        if (header.first == "Set-Cookie") cookies.push_back(header.second);
    }
    ASSERT_FALSE(cookies.empty());
    // The site-wide cookie must come first among the Set-Cookie headers. Its Max-Age is 365 days
    // of 86400 seconds.
    EXPECT_EQ(cookies[0], settings.tokenCookieName + "=" + settings.tokenCookieValue +
                              "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
    // A browser tells cookies apart by path as well as by name, so "/api" and "/api/" need a
    // clearing header apiece.
    for (const char* path : {"/api", "/api/", "/api/v1", "/api/v1/", "/api/v1/state",
                             "/api/v1/events", "/api/v1/art", "/api/v1/playlist"}) {
        SCOPED_TRACE(path);
        // Max-Age=0 makes the browser drop the cookie at that path. The order of these headers is
        // left open, and so are further ones.
        std::string cleared =
            settings.tokenCookieName + "=; Path=" + path + "; Max-Age=0; HttpOnly; SameSite=Strict";
        EXPECT_NE(std::find(cookies.begin(), cookies.end(), cleared), cookies.end());
    }
}

// ---------------------------------------------------------------- bodies

// A key given twice is a body two readers may read differently: refused.
TEST(Bodies, AKeyGivenTwiceIsRefused)
{
    StateSnapshot snapshot;
    snapshot.state = ScriptedStateSource::Playing();
    struct Case {
        const char* target;
        const char* method;
        const char* body;
        int status;
    };
    // Besides plain repeats, level and delta together are refused although neither key is
    // repeated, and a repeat inside a nested object counts too. The last two rows show that the
    // same commands pass with a well-formed body.
    const Case cases[] = {
        {"/api/v1/volume", "PUT", R"({"level":999,"level":10})", 400},
        {"/api/v1/volume", "PUT", R"({"level":10,"delta":2})", 400},
        {"/api/v1/shuffle", "PUT", R"({"on":true,"on":false})", 400},
        {"/api/v1/next", "POST", R"({"a":{"b":1,"b":2}})", 400},
        {"/api/v1/volume", "PUT", R"({"level":10})", 0},
        {"/api/v1/next", "POST", "{}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        HttpRequest request;
        request.method = c.method;
        request.target = c.target;
        request.body = c.body;
        request.headers = {{"host", "127.0.0.1"}, {"content-type", "application/json"}};
        Outcome outcome = HandleRequest(request, ApiSettings(), snapshot);
        if (c.status == 0) {
            EXPECT_EQ(outcome.action, Action::RunCommand) << outcome.response.body;
        } else {
            EXPECT_EQ(outcome.action, Action::Respond);
            EXPECT_EQ(outcome.response.status, c.status);
        }
    }
}

// A command's X-Zentrel-Not-After is milliseconds since 1970 in decimal and
// nothing else: any other form is refused before anything is sent, rather
// than read as "no limit".
TEST(Handler, AMalformedNotAfterIsABadRequest)
{
    StateSnapshot snapshot;
    snapshot.state = ScriptedStateSource::Playing();
    ApiSettings settings;
    // The header is sent even when the argument is empty, so "" tests a header without a value,
    // not a missing one.
    auto next = [&](const std::string& notAfter) {
        HttpRequest request;
        request.method = "POST";
        request.target = "/api/v1/next";
        request.headers = {{"host", "127.0.0.1"}, {"x-zentrel-not-after", notAfter}};
        return HandleRequest(request, settings, snapshot);
    };
    // The last two: longer than any time in milliseconds, and beyond what
    // the clock can hold.
    for (const char* malformed : {"", "soon", "-1", "+1700000000000", "1.7e12", "1700000000000.5",
                                  "0x10", "9999999999999999", "999999999999999"}) {
        // The fifteen-digit value is about 1e15 milliseconds, or 1e21 nanoseconds, while a signed
        // 64-bit count ends near 9.2e18. Converting it unchecked would overflow on a clock that
        // counts nanoseconds.
        SCOPED_TRACE(std::string("\"") + malformed + "\"");
        const Outcome outcome = next(malformed);
        EXPECT_EQ(outcome.action, Action::Respond);
        EXPECT_EQ(outcome.response.status, 400);
        EXPECT_NE(outcome.response.body.find("\"bad-request\""), std::string::npos)
            << outcome.response.body;
    }
    const Outcome timed = next("1700000000000");
    ASSERT_EQ(timed.action, Action::RunCommand) << timed.response.body;
    // This time lies in November 2023, yet the request still becomes a command: the handler passes
    // the limit on in the command and does not itself refuse one that has gone by.
    EXPECT_EQ(timed.command.notAfter,
              std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000)));
}

}  // namespace

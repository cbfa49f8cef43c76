// The portable pieces under the server, natively: the token cookie's
// digest, the wide texts' UTF-8, and the picture's revalidation, which the
// request handler reads through picture_file.h.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "scripted_state_source.h"
#include "tools/web/api/api.h"
#include "tools/web/api/token_digest.h"
#include "tools/web/state/wide_text.h"

using namespace zentrel::web;

namespace {

TEST(TokenCookie, IsAKnownHmacSha256OfThePortsLabelAndNeverTheToken)
{
    // RFC 4231, test case 2.
    std::string digest = HmacSha256("Jefe", "what do ya want for nothing?");
    std::string hex;
    char pair[3];
    for (char c : digest) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        hex += pair;
    }
    EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(TokenCookieName(8642), "zentrel_token_8642");
    std::string value = TokenCookieValue(token, 8642);
    EXPECT_EQ(value.size(), 64u);
    EXPECT_EQ(value.find(token.substr(0, 8)), std::string::npos);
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
    if (!ifNoneMatch.empty()) request.headers.emplace_back("if-none-match", ifNoneMatch);
    request.fromLoopback = true;
    return request;
}

TEST(Art, IfNoneMatchTakesListsStarAndWeakTags)
{
    std::string path = testing::TempDir() + "art-test.jpg";
    std::ofstream(path) << "not really a JPEG";
    StateSnapshot snapshot;
    snapshot.state = ScriptedStateSource::Playing();
    snapshot.state.texts.artPath = std::wstring(path.begin(), path.end());
    ApiSettings settings;

    Outcome first = HandleRequest(ArtRequest(""), settings, snapshot);
    ASSERT_EQ(first.response.status, 200);
    EXPECT_EQ(first.response.body, "not really a JPEG");
    std::string tag;
    for (const auto& header : first.response.headers) {
        if (header.first == "ETag") tag = header.second;
    }
    ASSERT_FALSE(tag.empty());
    struct Case {
        std::string header;
        int status;
    };
    const Case cases[] = {
        {tag, 304}, {"W/" + tag, 304},  {"\"other\", " + tag, 304},
        {"*", 304}, {"\"other\"", 200}, {"W/\"other\", \"more\"", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        Outcome outcome = HandleRequest(ArtRequest(c.header), settings, snapshot);
        EXPECT_EQ(outcome.response.status, c.status);
        EXPECT_EQ(outcome.response.body.empty(), c.status == 304);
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

// A command's X-Zentrel-Not-After is milliseconds since 1970 in decimal and
// nothing else: any other form is refused before anything is sent, rather
// than read as "no limit".
TEST(Handler, AMalformedNotAfterIsABadRequest)
{
    StateSnapshot snapshot;
    snapshot.state = ScriptedStateSource::Playing();
    ApiSettings settings;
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
        SCOPED_TRACE(std::string("\"") + malformed + "\"");
        const Outcome outcome = next(malformed);
        EXPECT_EQ(outcome.action, Action::Respond);
        EXPECT_EQ(outcome.response.status, 400);
        EXPECT_NE(outcome.response.body.find("\"bad-request\""), std::string::npos)
            << outcome.response.body;
    }
    const Outcome timed = next("1700000000000");
    ASSERT_EQ(timed.action, Action::RunCommand) << timed.response.body;
    EXPECT_EQ(timed.command.notAfter,
              std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000)));
}

}  // namespace

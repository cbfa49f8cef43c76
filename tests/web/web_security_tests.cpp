// zentrel-web under hostile and careless clients: each request of the table
// gets its documented answer, the program goes on serving, and the player
// receives nothing. Then the limits, the token beyond loopback, and the
// command line.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <random>

#include "support/test_files.h"
#include "web/web_fixture.h"

using nlohmann::json;

namespace {

class zentrelWebHostile : public WebTest {
  protected:
    void SetUp() override
    {
        WebTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartPlayer());
        ASSERT_NO_FATAL_FAILURE(StartWeb());
    }

    std::string DefaultHost() const
    {
        return "127.0.0.1:" + std::to_string(port);
    }

    // The program answers, and the player got nothing.
    void ExpectStillServingAndPlayerUntouched()
    {
        EXPECT_EQ(Get(port, "/api/v1/state").status, 200);
        EXPECT_EQ(PlayerActions(), std::vector<std::string>());
    }
};

// A request as the bytes a client sends; Host, Content-Length and
// Connection are added unless given.
struct RawRequest {
    std::string method;
    std::string target;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
};

std::string Bytes(const RawRequest& request, const std::string& host)
{
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
    bool hasHost = false;
    for (const std::string& header : request.headers) {
        text += header + "\r\n";
        hasHost = hasHost || header.rfind("Host:", 0) == 0 || header == "No-Host: 1";
    }
    if (!hasHost) text += "Host: " + host + "\r\n";
    if (!request.body.empty())
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    return text + "Connection: close\r\n\r\n" + request.body;
}

struct RawReply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

RawReply Exchange(unsigned short port, const std::string& bytes)
{
    RawReply reply;
    bool closed = false;
    std::string text = RawHttp(port, {bytes}, 0, 10000, &closed);
    size_t end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
    reply.status = std::atoi(text.substr(9, 3).c_str());
    reply.head = text.substr(0, end + 2);
    reply.body = text.substr(end + 4);
    return reply;
}

std::string ErrorCode(const RawReply& reply)
{
    json body = json::parse(reply.body, nullptr, false);
    if (!body.is_object() || !body.contains("error")) return "";
    return body["error"]["code"].get<std::string>();
}

const std::string kJson = "Content-Type: application/json";

TEST_F(zentrelWebHostile, EachBadRequestGetsItsDocumentedAnswerAndReachesNothing)
{
    struct Case {
        RawRequest request;
        int status;
        const char* code;
        const char* allow;  // the Allow header a 405 carries
    };
    const std::string big(5000, ' ');
    const Case cases[] = {
        // Another Host, as a page that rebound its own name here sends.
        {{"POST", "/api/v1/next", {"Host: media.example"}, ""}, 403, "host-not-allowed", ""},
        {{"GET", "/api/v1/state", {"Host: attacker.example:8642"}, ""},
         403,
         "host-not-allowed",
         ""},
        {{"GET", "/api/v1/state", {"Host: localhost.attacker.example"}, ""},
         403,
         "host-not-allowed",
         ""},
        {{"GET", "/api/v1/state", {"No-Host: 1"}, ""}, 403, "host-not-allowed", ""},
        // Commands from a page of another site.
        {{"POST", "/api/v1/next", {"Origin: http://evil.example"}, ""},
         403,
         "origin-not-allowed",
         ""},
        {{"PUT", "/api/v1/volume", {"Origin: http://evil.example", kJson}, R"({"level":1})"},
         403,
         "origin-not-allowed",
         ""},
        {{"POST", "/api/v1/stop", {"Origin: http://127.0.0.1:1"}, ""},
         403,
         "origin-not-allowed",
         ""},
        {{"POST", "/api/v1/stop", {"Origin: null"}, ""}, 403, "origin-not-allowed", ""},
        // Sizes.
        {{"PUT", "/api/v1/volume", {kJson}, R"({"level":1})" + big}, 413, "too-large", ""},
        {{"GET", "/api/v1/state", {"X-Padding: " + std::string(9000, 'x')}, ""},
         413,
         "too-large",
         ""},
        // Bodies.
        {{"PUT", "/api/v1/volume", {kJson}, "{level:"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/volume", {kJson}, R"({"lvl":1})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/volume", {kJson}, R"({"level":1,"delta":2})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/volume", {kJson}, R"([1])"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/volume", {kJson}, R"({"level":"loud"})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/volume", {kJson}, R"({"level":1.5})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/volume", {kJson}, R"({"level":true})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/shuffle", {kJson}, R"({"on":1})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/rating", {kJson}, R"({"rating":null})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/volume", {kJson}, ""}, 400, "bad-request", ""},
        {{"POST", "/api/v1/next", {kJson}, R"({"times":2})"}, 400, "bad-request", ""},
        // Numbers out of range.
        {{"PUT", "/api/v1/volume", {kJson}, R"({"level":256})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/volume", {kJson}, R"({"level":-1})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/volume", {kJson}, R"({"delta":256})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/volume", {kJson}, R"({"level":18446744073709551615})"},
         400,
         "bad-request",
         ""},
        {{"PUT", "/api/v1/rating", {kJson}, R"({"rating":6})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/position", {kJson}, R"({"seconds":-1})"}, 400, "bad-request", ""},
        {{"PUT", "/api/v1/position", {kJson}, R"({"seconds":2147484})"}, 400, "bad-request", ""},
        {{"GET", "/api/v1/playlist?limit=1001", {}, ""}, 400, "bad-request", ""},
        {{"GET", "/api/v1/playlist?offset=-1", {}, ""}, 400, "bad-request", ""},
        {{"GET", "/api/v1/playlist?from=1", {}, ""}, 400, "bad-request", ""},
        // Not JSON.
        {{"PUT", "/api/v1/volume", {"Content-Type: text/plain"}, R"({"level":1})"},
         415,
         "not-json",
         ""},
        {{"PUT", "/api/v1/volume", {"Content-Type: application/x-www-form-urlencoded"}, "level=1"},
         415,
         "not-json",
         ""},
        {{"PUT", "/api/v1/volume", {}, R"({"level":1})"}, 415, "not-json", ""},
        {{"POST", "/api/v1/next", {"Content-Type: text/plain"}, "now"}, 415, "not-json", ""},
        // Paths and methods.
        {{"GET", "/api/v1/nothing", {}, ""}, 404, "not-found", ""},
        {{"GET", "/api/v2/state", {}, ""}, 404, "not-found", ""},
        {{"GET", "/api/v1/state/", {}, ""}, 404, "not-found", ""},
        {{"GET", "/../../windows/win.ini", {}, ""}, 404, "not-found", ""},
        {{"POST", "/api/v1/playlist/3/play", {}, ""}, 404, "not-found", ""},
        {{"POST", "/api/v1/playlist/-1/play", {}, ""}, 404, "not-found", ""},
        {{"POST", "/api/v1/playlist/one/play", {}, ""}, 404, "not-found", ""},
        {{"DELETE", "/api/v1/state", {}, ""}, 405, "method-not-allowed", "GET, HEAD"},
        {{"GET", "/api/v1/next", {}, ""}, 405, "method-not-allowed", "POST"},
        {{"POST", "/api/v1/volume", {kJson}, R"({"level":1})"}, 405, "method-not-allowed", "PUT"},
        {{"OPTIONS", "/api/v1/next", {"Origin: http://evil.example"}, ""},
         405,
         "method-not-allowed",
         "POST"},
        {{"PUT", "/", {}, ""}, 405, "method-not-allowed", "GET, HEAD"},
        // A path in the picture's request.
        {{"GET", "/api/v1/art/..%2F..%2Fplaylist.m3u", {}, ""}, 404, "not-found", ""},
        {{"GET", "/api/v1/art\\..\\playlist.m3u", {}, ""}, 400, "bad-request", ""},
        // Not HTTP.
        {{"HELLO", "there", {}, ""}, 400, "bad-request", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.method + " " + c.request.target + " " +
                     (c.request.headers.empty() ? "" : c.request.headers[0].substr(0, 60)));
        RawReply reply = Exchange(port, Bytes(c.request, DefaultHost()));
        EXPECT_EQ(reply.status, c.status) << reply.head << reply.body;
        EXPECT_EQ(ErrorCode(reply), c.code) << reply.body;
        std::string allow = *c.allow == '\0' ? "" : std::string("Allow: ") + c.allow + "\r\n";
        if (!allow.empty()) {
            EXPECT_NE(reply.head.find(allow), std::string::npos) << reply.head;
        }
        // No CORS answer to anyone, as no --allow-origin was given.
        EXPECT_EQ(reply.head.find("Access-Control"), std::string::npos) << reply.head;
    }
    ExpectStillServingAndPlayerUntouched();
}

// Random methods, paths, headers and bodies, each made so that it can be no
// valid command: a changing request carries another origin or a body that
// is not JSON. Whatever comes, the answer is one of the documented ones.
TEST_F(zentrelWebHostile, AThousandRandomRequestsGetDocumentedAnswers)
{
    std::mt19937 random(20261218);
    auto pick = [&](const std::vector<std::string>& choices) {
        return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random)];
    };
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    auto garbage = [&](size_t most) {
        std::string text;
        size_t length = std::uniform_int_distribution<size_t>(1, most)(random);
        for (size_t i = 0; i < length; ++i) {
            text += static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
        }
        return text;
    };
    const std::vector<std::string> methods = {"GET",    "HEAD",  "POST",    "PUT",
                                              "DELETE", "PATCH", "OPTIONS", "BREW"};
    const std::vector<std::string> segments = {
        "api",  "v1",   "v2",   "state",  "playlist", "art",       "volume", "position",
        "next", "play", "stop", "0",      "99",       "-1",        "..",     "%2e%2e",
        "%00",  "%ff",  "",     "rating", "shuffle",  "index.html"};
    const std::vector<std::string> hosts = {"",      "localhost",   "evil.example",
                                            "[::1]", "127.0.0.1:1", "10.0.0.1.example"};
    const std::vector<std::string> contentTypes = {"application/json", "text/plain",
                                                   "application/json; charset=utf-8", ""};
    const std::vector<int> documented = {200, 400, 403, 404, 405, 413, 415};

    for (int i = 0; i < 1000; ++i) {
        std::string bytes;
        if (chance(10)) {
            bytes = garbage(200) + "\r\n\r\n";
        } else {
            RawRequest request;
            request.method = pick(methods);
            request.target = "";
            int depth = std::uniform_int_distribution<int>(1, 4)(random);
            for (int s = 0; s < depth; ++s) request.target += "/" + pick(segments);
            if (chance(20)) request.target += "?" + pick(segments) + "=" + pick(segments);
            std::string host = pick(hosts);
            if (!host.empty()) request.headers.push_back("Host: " + host);
            std::string type = pick(contentTypes);
            if (!type.empty()) request.headers.push_back("Content-Type: " + type);
            bool changes = request.method != "GET" && request.method != "HEAD";
            if (changes && chance(50)) {
                request.headers.push_back("Origin: http://evil.example");
            } else if (changes || chance(30)) {
                request.body = "}" + garbage(60);
            }
            if (chance(10)) request.headers.push_back("X-Junk: " + garbage(40));
            bytes = Bytes(request, DefaultHost());
        }
        RawReply reply = Exchange(port, bytes);
        if (reply.status == 0) continue;  // garbage the server closed on without a word
        ASSERT_NE(std::find(documented.begin(), documented.end(), reply.status), documented.end())
            << "request " << i << ":\n"
            << bytes << "\nanswer:\n"
            << reply.head << reply.body;
        // A HEAD answer has no body to carry the error.
        if (reply.status >= 400 && bytes.rfind("HEAD ", 0) != 0) {
            EXPECT_FALSE(ErrorCode(reply).empty()) << bytes << "\nanswer:\n"
                                                   << reply.head << reply.body;
        }
    }
    ExpectStillServingAndPlayerUntouched();
}

// ---------------------------------------------------------------- limits

TEST_F(zentrelWebHostile, AClientThatSendsAByteASecondIsDroppedWhileOthersAreServed)
{
    std::string request = "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::string> bytes;
    for (char c : request) bytes.push_back(std::string(1, c));
    bool closed = false;
    std::string answer;
    std::thread slow([&] { answer = RawHttp(port, bytes, 1000, 30000, &closed); });
    Sleep(2000);
    EXPECT_EQ(Get(port, "/api/v1/state").status, 200);
    slow.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, "");
    ExpectStillServingAndPlayerUntouched();
}

TEST_F(zentrelWebHostile, MoreConnectionsThanTheLimitGetBusyUntilSomeClose)
{
    {
        std::vector<std::unique_ptr<IdleConnection>> idle;
        for (int i = 0; i < 512; ++i) {
            idle.push_back(std::make_unique<IdleConnection>());
            ASSERT_TRUE(idle.back()->Open(port));
        }
        // Once the server has accepted them all, the next one is busy.
        RawReply busy;
        for (DWORD start = GetTickCount(); GetTickCount() - start < 20000;) {
            busy = Exchange(port, Bytes({"GET", "/api/v1/state", {}, ""}, DefaultHost()));
            if (busy.status == 503) break;
        }
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(ErrorCode(busy), "busy");
    }
    EXPECT_TRUE(WaitForState(port, [](const json&) { return true; }));

    std::vector<std::unique_ptr<EventStreamReader>> streams;
    for (int i = 0; i < 32; ++i) {
        streams.push_back(std::make_unique<EventStreamReader>());
        ASSERT_TRUE(streams.back()->Open(port)) << "stream " << i;
    }
    EventStreamReader oneTooMany;
    int status = 0;
    EXPECT_FALSE(oneTooMany.Open(port, &status));
    EXPECT_EQ(status, 503);
    streams.pop_back();
    EXPECT_TRUE(WaitForState(port, [](const json&) { return true; }));
    ExpectStillServingAndPlayerUntouched();
}

// A stream client that stops reading is dropped once it is far behind;
// the others get every change meanwhile.
TEST_F(zentrelWebHostile, AnEventStreamReaderThatFallsBehindIsDroppedNotWaitedFor)
{
    EventStreamReader slow, keen;
    ASSERT_TRUE(slow.Open(port, nullptr, 2048));
    ASSERT_TRUE(keen.Open(port));
    ASSERT_TRUE(slow.Next(5000));
    for (int i = 0; i < 300 && !slow.Closed(); ++i) {
        std::string level = std::to_string(i % 200);
        ASSERT_EQ(PutJson(port, "/api/v1/volume", "{\"level\":" + level + "}").status, 204);
        while (keen.Next(0)) {
        }
    }
    // What the slow reader was sent before it was dropped, then the end.
    DWORD start = GetTickCount();
    while (!slow.Closed() && GetTickCount() - start < 15000) slow.Next(100);
    EXPECT_TRUE(slow.Closed());
    ASSERT_EQ(PutJson(port, "/api/v1/volume", R"({"level":222})").status, 204);
    bool seen = false;
    while (!seen) {
        std::optional<ServerEvent> event = keen.Next(5000);
        ASSERT_TRUE(event);
        seen = json::parse(event->data)["volume"] == 222;
    }
}

// ---------------------------------------------------------------- the token

class zentrelWebToken : public WebTest {
  protected:
    void SetUp() override
    {
        WebTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartPlayer());
        tokenFile = folder + "\\token.txt";
    }

    void StartOnEveryAddress()
    {
        StartWeb("--listen 0.0.0.0:0 --poll 100 --token-file " + QuoteArgument(tokenFile));
    }

    std::string TokenInFile()
    {
        HANDLE file = CreateFileA(tokenFile.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                  OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) return "";
        char text[512] = "";
        DWORD read = 0;
        ReadFile(file, text, sizeof text - 1, &read, NULL);
        CloseHandle(file);
        std::string line(text, read);
        return line.substr(0, line.find_first_of("\r\n"));
    }

    std::string tokenFile;
};

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(zentrelWebToken, BeyondLoopbackTheApiWantsTheTokenWhichOnlyThePhoneLinkShows)
{
    ASSERT_NO_FATAL_FAILURE(StartOnEveryAddress());
    std::string token = TokenInFile();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    std::string link = WaitForLineStartingWith(web, "phone link: http://");
    EXPECT_NE(link.find(":" + std::to_string(port) + "/?token=" + token), std::string::npos)
        << link;
    EXPECT_EQ(Occurrences(web.Output(), token), Occurrences(web.Output(), "phone link: "));

    const std::string cookieName = "zentrel_token_" + std::to_string(port);
    struct Case {
        const char* method;
        std::string target;
        std::string header;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"GET", "/api/v1/state", "", 401, "token-required"},
        {"POST", "/api/v1/next", "", 401, "token-required"},
        {"GET", "/api/v1/state", "Authorization: Bearer 0123456789abcdef0123456789abcdef", 401,
         "bad-token"},
        {"GET", "/api/v1/state", "Authorization: Bearer " + token.substr(0, 31), 401, "bad-token"},
        {"GET", "/api/v1/state", "Authorization: Basic " + token, 401, "bad-token"},
        // The cookie is this port's, and never the token itself.
        {"GET", "/api/v1/state", "Cookie: " + cookieName + "=" + token, 401, "bad-token"},
        {"GET", "/api/v1/state", "Cookie: zentrel_token=" + token, 401, "token-required"},
        {"GET", "/?token=0123456789abcdef0123456789abcdef", "", 401, "bad-token"},
        {"GET", "/api/v1/state", "Authorization: Bearer " + token, 200, ""},
        {"GET", "/", "", 200, ""},  // the page holds no data
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.header);
        RawRequest request{c.method, c.target, {}, ""};
        if (!c.header.empty()) request.headers.push_back(c.header);
        RawReply reply = Exchange(port, Bytes(request, "127.0.0.1:" + std::to_string(port)));
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(ErrorCode(reply), c.code);
        EXPECT_EQ(reply.head.find(token), std::string::npos);
        EXPECT_EQ(reply.body.find(token), std::string::npos);
    }

    // The link's token becomes a cookie that scripts on the page cannot
    // read and other sites cannot send, and leaves the address bar.
    RawReply link303 = Exchange(
        port, Bytes({"GET", "/?token=" + token, {}, ""}, "127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(link303.status, 303);
    EXPECT_NE(link303.head.find("Location: /\r\n"), std::string::npos) << link303.head;
    // Its name is this port's, and its value a digest from which the token
    // cannot be had back.
    const std::string setCookie = "Set-Cookie: " + cookieName + "=";
    size_t at = link303.head.find(setCookie);
    ASSERT_NE(at, std::string::npos) << link303.head;
    std::string cookie = link303.head.substr(at + 12, link303.head.find("\r\n", at) - at - 12);
    std::string value =
        cookie.substr(cookieName.size() + 1, cookie.find(';') - cookieName.size() - 1);
    EXPECT_EQ(value.size(), 64u) << cookie;
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find(token), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; Max-Age=31536000;"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    RawReply withCookie = Exchange(
        port,
        Bytes({"GET", "/api/v1/state", {"Cookie: theme=dark; " + cookieName + "=" + value}, ""},
              "127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(withCookie.status, 200) << withCookie.body;
    // A cookie of the same name that a page on another port set for a
    // narrower path comes first; the valid one still lets the request in.
    RawReply shadowed =
        Exchange(port, Bytes({"GET",
                              "/api/v1/state",
                              {"Cookie: " + cookieName + "=0000; " + cookieName + "=" + value,
                               "Authorization: Basic dXNlcjpwYXNz"},
                              ""},
                             "127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(shadowed.status, 200) << shadowed.body;
    EXPECT_NE(link303.head.find("Set-Cookie: " + cookieName + "=; Path=/api; Max-Age=0;"),
              std::string::npos)
        << link303.head;
    RawReply otherPort =
        Exchange(port, Bytes({"GET", "/api/v1/state", {"Cookie: zentrel_token_1=" + value}, ""},
                             "127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(ErrorCode(otherPort), "token-required");
    EXPECT_EQ(PlayerActions(), std::vector<std::string>());
}

bool UnderWine()
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The DACL is what Windows enforces.
bool OnlyTheCurrentUserMayOpen(const std::string& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    HANDLE token = NULL;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    bool only = dacl != nullptr && dacl->AceCount == 1;
    void* ace = nullptr;
    if (only && GetAce(dacl, 0, &ace)) {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        only = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
               EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user);
    }
    LocalFree(descriptor);
    return only;
}

TEST_F(zentrelWebToken, TheTokenFileIsTheUsersAloneAndIsKeptAcrossRuns)
{
    ASSERT_NO_FATAL_FAILURE(StartOnEveryAddress());
    EXPECT_NE(web.Output().find("made a new token in "), std::string::npos);
    std::string token = TokenInFile();
    // NOTE: Wine keeps no DACL of its own with a file: it answers one made
    // from the Unix mode (two full-access entries here), so only Windows
    // can show the one the program set.
    if (!UnderWine()) {
        EXPECT_TRUE(OnlyTheCurrentUserMayOpen(tokenFile));
    }
    web.Stop(0);

    ASSERT_NO_FATAL_FAILURE(StartOnEveryAddress());
    std::string again = web.Output().substr(webStartedAt);
    EXPECT_NE(again.find("phone link: http://"), std::string::npos) << again;
    EXPECT_NE(again.find(token), std::string::npos);
    EXPECT_EQ(again.find("made a new token"), std::string::npos);
    web.Stop(0);

    // A token of the user's own is used as it is; one too short is refused.
    WriteTextFile(tokenFile, "my-own-token.0123456789\r\nanything after the first line");
    ASSERT_NO_FATAL_FAILURE(StartOnEveryAddress());
    HttpCall call;
    call.target = "/api/v1/state";
    call.headers = {{"Authorization", "Bearer my-own-token.0123456789"}};
    EXPECT_EQ(Http(port, call).status, 200);
    web.Stop(0);

    WriteTextFile(tokenFile, "short\n");
    ProcessResult refused = RunProgram(
        "zentrel-web.exe", "--listen 0.0.0.0:0 --token-file " + QuoteArgument(tokenFile));
    EXPECT_EQ(refused.exitCode, 2u);
    EXPECT_NE(refused.errors.find("does not start with a token"), std::string::npos)
        << refused.errors;
    EXPECT_EQ(refused.output, "");
}

// ---------------------------------------------------------------- the command line

class zentrelWebCommandLine : public WebTest {};

TEST_F(zentrelWebCommandLine, BadOptionsAreRefusedWithOneLineAndExit2)
{
    struct Case {
        const char* arguments;
        const char* complaint;
    };
    const Case cases[] = {
        {"--listen 127.0.0.1", "--listen takes ADDRESS:PORT"},
        {"--listen media.example:8642", "'media.example:8642'"},
        {"--listen 127.0.0.1:65536", "'127.0.0.1:65536'"},
        {"--listen 300.1.1.1:80", "'300.1.1.1:80'"},
        {"--listen", "--listen needs a value"},
        {"--poll 10", "from 50 to 5000, not '10'"},
        {"--poll 5001", "not '5001'"},
        {"--poll fast", "not 'fast'"},
        {"--quiet-after 3600001", "from 0 to 3600000, not '3600001'"},
        {"--quiet-after -1", "not '-1'"},
        {"--allow-host http://x", "--allow-host takes a host name"},
        {"--allow-origin dash.lan", "--allow-origin takes an origin"},
        {"--allow-origin http://dash.lan/page", "'http://dash.lan/page'"},
        {"--help=yes", "--help takes no value"},
        {"--loud", "unknown option --loud"},
        {"serve", "unexpected argument 'serve'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProcessResult result = RunProgram("zentrel-web.exe", c.arguments);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
        std::string first = result.errors.substr(0, result.errors.find('\n'));
        EXPECT_EQ(first.rfind("zentrel-web: ", 0), 0u) << result.errors;
        EXPECT_NE(first.find(c.complaint), std::string::npos) << first;
    }

    ProcessResult help = RunProgram("zentrel-web.exe", "--help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_NE(help.output.find("--listen ADDRESS:PORT"), std::string::npos);
    ProcessResult version = RunProgram("zentrel-web.exe", "--version");
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.output.rfind("zentrel-web ", 0), 0u);
    EXPECT_EQ(version.output.find('\n'), version.output.size() - 1);
}

TEST_F(zentrelWebCommandLine, APortInUseIsRefusedWithExit2)
{
    ASSERT_NO_FATAL_FAILURE(StartWeb());
    ProcessResult second =
        RunProgram("zentrel-web.exe", "--listen 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(second.exitCode, 2u);
    EXPECT_EQ(second.errors, "zentrel-web: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": the port is in use\n");
    EXPECT_EQ(Get(port, "/api/v1/state").status, 200);  // the first one still serves
}

}  // namespace

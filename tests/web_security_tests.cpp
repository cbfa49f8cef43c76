// zentrel-web under hostile and careless clients: each request of the table
// gets its documented answer, the program goes on serving, and the player
// receives nothing. Then the limits, the token beyond loopback, and the
// command line.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <random>

#include "support/test_files.h"
#include "web_fixture.h"

using nlohmann::json;

namespace {

// Runs the web program against a test player and speaks to it at the level of raw bytes, so that
// malformed requests can be sent as well as proper ones. A request is described as a RawRequest,
// turned into text by Bytes, sent by Exchange and split into a RawReply, whose JSON error code
// ErrorCode extracts. The first two tests go through a fixed table and a seeded random stream; the
// other two hold connections open to reach the time and connection limits. Each test ends with the
// same check: the state is still served and the player's list of actions is empty.
class zentrelWebHostile : public WebTest {
  protected:
    // The order matters: the base fixture first, then the player, then the web program. A fatal
    // failure in a step ends SetUp there, and GoogleTest then skips the test body.
    void SetUp() override
    {
        WebTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartPlayer());
        ASSERT_NO_FATAL_FAILURE(StartWeb());
    }

    std::string DefaultHost() const
    {
        // The port belongs to the fixture, so the value is built on each call and not kept as a
        // constant.
        return "127.0.0.1:" + std::to_string(port);
    }

    // The program answers, and the player got nothing.
    void ExpectStillServingAndPlayerUntouched()
    {
        // The request comes first: a 200 here shows that the program survived what the test sent.
        // Both checks are EXPECTs, so a failure of one does not hide the other.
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
    // An empty body also means that no Content-Length is sent.
    std::string body;
};

// Writes the request line, the given headers in their order, then the added ones and the body.
// Nothing is checked or escaped, so a broken method, target or header reaches the server as it
// stands. A GET of /api/v1/state without headers becomes the request line, "Host: " with the given
// host, "Connection: close" and an empty line.
std::string Bytes(const RawRequest& request, const std::string& host)
{
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
    bool hasHost = false;
    for (const std::string& header : request.headers) {
        text += header + "\r\n";
        // "No-Host: 1" is a marker of these tests: it suppresses the default Host, though the line
        // itself is still sent. The comparison is case-sensitive and tied to the start of the
        // line, so "X-Host:" does not count as a Host.
        hasHost = hasHost || header.rfind("Host:", 0) == 0 || header == "No-Host: 1";
    }
    if (!hasHost) text += "Host: " + host + "\r\n";
    // The given headers are not searched for a length, so a case with a body must not bring its
    // own, or the request would carry two.
    if (!request.body.empty())
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    // Asking the server to close after its answer lets Exchange take all that follows the headers
    // as the body, without reading a length.
    return text + "Connection: close\r\n\r\n" + request.body;
}

struct RawReply {
    // Stays 0 when no complete HTTP/1.1 head came back; callers use that to tell silence from an
    // answer.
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
    // Without the status line or the empty line after the headers, the reply keeps its defaults:
    // status 0 and empty texts.
    if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    reply.status = std::atoi(text.substr(9, 3).c_str());
    // The line break of the last header is kept, so a search for a whole header line ending in
    // CRLF also finds the last one.
    reply.head = text.substr(0, end + 2);
    reply.body = text.substr(end + 4);
    return reply;
}

std::string ErrorCode(const RawReply& reply)
{
    // With exceptions turned off, text that is not JSON gives a discarded value, which is no
    // object and so yields the empty code.
    json body = json::parse(reply.body, nullptr, false);
    if (!body.is_object() || !body.contains("error")) return "";
    // Expects "error" to be an object with a string "code"; another shape makes get throw, which
    // fails the test.
    return body["error"]["code"].get<std::string>();
}

const std::string kJson = "Content-Type: application/json";

TEST_F(zentrelWebHostile, EachBadRequestGetsItsDocumentedAnswerAndReachesNothing)
{
    struct Case {
        RawRequest request;
        int status;
        const char* code;
        // An empty string means that the row expects no particular Allow header.
        const char* allow;  // the Allow header a 405 carries
    };
    // Spaces after a JSON value are legal, so the volume body of 11 + 5000 = 5011 bytes is still
    // valid JSON and can be refused only for its size.
    const std::string big(5000, ' ');
    // Several rows are valid commands but for one point, such as the POST to next with a foreign
    // Host: if that check were missing, the command would show up among the player's actions. The
    // level 18446744073709551615 is the largest unsigned 64-bit number, which turns into -1 when
    // narrowed to a signed type, so it must be refused before any such conversion.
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
        // Names the row in each failure message. The header is cut to 60 characters because one
        // row carries 9000 characters of padding.
        SCOPED_TRACE(c.request.method + " " + c.request.target + " " +
                     (c.request.headers.empty() ? "" : c.request.headers[0].substr(0, 60)));
        RawReply reply = Exchange(port, Bytes(c.request, DefaultHost()));
        EXPECT_EQ(reply.status, c.status) << reply.head << reply.body;
        EXPECT_EQ(ErrorCode(reply), c.code) << reply.body;
        // The line is compared with its CRLF, so an answer that lists further methods after the
        // expected ones does not match.
        std::string allow = *c.allow == '\0' ? "" : std::string("Allow: ") + c.allow + "\r\n";
        if (!allow.empty()) {
            EXPECT_NE(reply.head.find(allow), std::string::npos) << reply.head;
        }
        // No CORS answer to anyone, as no --allow-origin was given.
        EXPECT_EQ(reply.head.find("Access-Control"), std::string::npos) << reply.head;
    }
    // Checked once for the whole table: a command that slipped through is noticed here, but the
    // row that sent it is not named.
    ExpectStillServingAndPlayerUntouched();
}

// Random methods, paths, headers and bodies, each made so that it can be no
// valid command: a changing request carries another origin or a body that
// is not JSON. Whatever comes, the answer is one of the documented ones.
TEST_F(zentrelWebHostile, AThousandRandomRequestsGetDocumentedAnswers)
{
    // The fixed seed makes a failing run repeatable with the same standard library. All the
    // helpers below draw from this one engine, so an added or removed draw changes every request
    // after it.
    std::mt19937 random(20261218);
    auto pick = [&](const std::vector<std::string>& choices) {
        // The upper bound is inclusive, hence the minus one; an empty list would wrap around and
        // must not be passed.
        return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random)];
    };
    auto chance = [&](int percent) {
        // Draws 0 to 99, so chance(10) is true for 0 to 9, ten values of a hundred.
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    auto garbage = [&](size_t most) {
        std::string text;
        size_t length = std::uniform_int_distribution<size_t>(1, most)(random);
        for (size_t i = 0; i < length; ++i) {
            // Zero is left out, but CR and LF are not: garbage inside a header may end the line or
            // the whole head early.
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
    // An empty entry adds no header, so Bytes fills in the valid default Host and the request gets
    // past the host check.
    const std::vector<std::string> hosts = {"",      "localhost",   "evil.example",
                                            "[::1]", "127.0.0.1:1", "10.0.0.1.example"};
    const std::vector<std::string> contentTypes = {"application/json", "text/plain",
                                                   "application/json; charset=utf-8", ""};
    // 503 is absent because the requests go out one at a time and should not reach the connection
    // limit.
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
            // An empty segment gives a doubled slash, as in "/api//state".
            for (int s = 0; s < depth; ++s) request.target += "/" + pick(segments);
            if (chance(20)) request.target += "?" + pick(segments) + "=" + pick(segments);
            std::string host = pick(hosts);
            if (!host.empty()) request.headers.push_back("Host: " + host);
            std::string type = pick(contentTypes);
            if (!type.empty()) request.headers.push_back("Content-Type: " + type);
            // Everything but GET and HEAD counts as changing, also OPTIONS and unknown methods.
            bool changes = request.method != "GET" && request.method != "HEAD";
            if (changes && chance(50)) {
                request.headers.push_back("Origin: http://evil.example");
            } else if (changes || chance(30)) {
                // No JSON text begins with "}", so this body can never be a command. A changing
                // request that got no foreign Origin always lands here, as the left side of the
                // condition is already true; a GET or HEAD does so in 30 of 100 cases.
                request.body = "}" + garbage(60);
            }
            if (chance(10)) request.headers.push_back("X-Junk: " + garbage(40));
            bytes = Bytes(request, DefaultHost());
        }
        RawReply reply = Exchange(port, bytes);
        if (reply.status == 0) continue;  // garbage the server closed on without a word
        // Fatal, so the run stops at the first undocumented status and prints the request that
        // caused it.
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
    // These are 47 bytes, so at one byte a second the request is not complete within the 30000 ms
    // given to RawHttp below.
    std::string request = "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::string> bytes;
    for (char c : request) bytes.push_back(std::string(1, c));
    bool closed = false;
    std::string answer;
    // Runs on its own thread so that the test can send another request meanwhile. The thread
    // writes closed and answer, which may be read only after the join.
    std::thread slow([&] { answer = RawHttp(port, bytes, 1000, 30000, &closed); });
    Sleep(2000);
    // Must not become an ASSERT: leaving the function before the join would destroy a running
    // thread object and end the whole test program.
    EXPECT_EQ(Get(port, "/api/v1/state").status, 200);
    slow.join();
    EXPECT_TRUE(closed);
    // The slow client is cut off without any answer, not even an error.
    EXPECT_EQ(answer, "");
    ExpectStillServingAndPlayerUntouched();
}

TEST_F(zentrelWebHostile, MoreConnectionsThanTheLimitGetBusyUntilSomeClose)
{
    {
        // The inner block bounds the life of these connections: all 64 are destroyed at its end,
        // before the streams are opened.
        std::vector<std::unique_ptr<IdleConnection>> idle;
        for (int i = 0; i < 64; ++i) {
            idle.push_back(std::make_unique<IdleConnection>());
            // Fatal, because with fewer than 64 open connections the next request would not meet
            // the limit.
            ASSERT_TRUE(idle.back()->Open(port));
        }
        // A connect can succeed as soon as the system has queued the connection, before the
        // program has accepted it, hence the pause.
        Sleep(200);  // the server has accepted them all
        // The request itself is valid, so the 503 can come only from the connections already held.
        RawReply busy = Exchange(port, Bytes({"GET", "/api/v1/state", {}, ""}, DefaultHost()));
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(ErrorCode(busy), "busy");
    }
    // The predicate accepts any state: this only waits until the server has noticed the closed
    // connections and answers again.
    EXPECT_TRUE(WaitForState(port, [](const json&) { return true; }));

    std::vector<std::unique_ptr<EventStreamReader>> streams;
    // Event streams have a lower limit than plain connections: 32 must open, and the 33rd is
    // refused with 503.
    for (int i = 0; i < 32; ++i) {
        streams.push_back(std::make_unique<EventStreamReader>());
        ASSERT_TRUE(streams.back()->Open(port)) << "stream " << i;
    }
    EventStreamReader oneTooMany;
    int status = 0;
    EXPECT_FALSE(oneTooMany.Open(port, &status));
    EXPECT_EQ(status, 503);
    // Gives up one stream while the other 31 stay open, so the checks that follow run beside them.
    streams.pop_back();
    EXPECT_TRUE(WaitForState(port, [](const json&) { return true; }));
    ExpectStillServingAndPlayerUntouched();
}

}  // namespace

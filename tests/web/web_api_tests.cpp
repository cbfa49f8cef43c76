// The API of zentrel-web against the stand-in player: every endpoint, what
// it does to the player (as the player's log records it), and the state
// and events that follow. The suites are named after the program, so that
// "ctest -R zentrel-web" picks them.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "protocol/remote_messages.h"
#include "web/web_fixture.h"

using nlohmann::json;

namespace {

// Drives the web API end to end: each test gets a running player and a web server on `port`, sends
// HTTP requests, and compares the reply, the JSON state and the requests the player logged. The
// player starts before the server, so the first state already has one to show. Commands are mostly
// checked through tables that RunCommandSteps plays in order against one player, each step
// building on the state the last one left. Changes that reach the server only by polling are
// awaited with WaitForState or the event stream instead of being read once.
class zentrelWeb : public WebTest {
  protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // A fatal assertion inside a helper returns only from that helper. The wrapper ends SetUp
        // as well, so no server is started without a player and the test body is skipped.
        ASSERT_NO_FATAL_FAILURE(StartPlayer());
        ASSERT_NO_FATAL_FAILURE(StartWeb());
    }
};

// ---------------------------------------------------------------- state

TEST_F(zentrelWeb, StateShowsTheTaggedEntryAndNullForTextsWithoutAnswer)
{
    HttpReply reply = Get(port, "/api/v1/state");
    ASSERT_EQ(reply.status, 200) << reply.error;
    EXPECT_EQ(reply.Header("content-type"), "application/json");
    EXPECT_EQ(reply.Header("cache-control"), "no-store");
    json state = json::parse(reply.body);
    // The whole object is compared, so an extra key fails as much as a missing one. A field added
    // to the player's state has to be added here too.
    EXPECT_EQ(state["player"], json({{"running", true},
                                     {"pid", player.ProcessId()},
                                     {"name", "Winamp player"},
                                     {"executable", "standin-player.exe"},
                                     {"maxVolume", 255},
                                     {"responding", true}}));
    EXPECT_EQ(state["status"], "not-playing");
    EXPECT_EQ(state["playback"], "stopped");
    EXPECT_EQ(state["volume"], 200);
    // The length in seconds, which has to agree with lengthText below: 12 * 60 + 34 = 754.
    EXPECT_EQ(state["length"], 754);
    EXPECT_EQ(state["rating"], 4);
    EXPECT_EQ(state["track"], json({{"nowPlaying", "Quartet - Harbour Lights"},
                                    {"title", "Harbour Lights"},
                                    {"artist", "Quartet"},
                                    {"album", "Blue Hours"},
                                    {"genre", "Jazz"},
                                    {"year", "2019"},
                                    {"track", "1"},
                                    {"lengthText", "12:34"},
                                    {"art", true},
                                    {"artPath", picture}}));
    EXPECT_EQ(state["playlist"], json({{"count", 3}, {"current", 0}}));

    // Each failed text request leaves an older answer in the title; none
    // of it may show as this entry's.
    ASSERT_EQ(Post(port, "/api/v1/next").status, 204);
    state = State(port);
    // Entry 1 has no tags, so nowPlaying is the title alone. The unanswered texts must be present
    // as JSON null; a left-out key would fail the comparison just as the previous entry's
    // "Quartet" would.
    EXPECT_EQ(state["track"], json({{"nowPlaying", "Slow Tide"},
                                    {"title", "Slow Tide"},
                                    {"artist", nullptr},
                                    {"album", nullptr},
                                    {"genre", nullptr},
                                    {"year", nullptr},
                                    {"track", nullptr},
                                    {"lengthText", "0:59"},
                                    {"art", false},
                                    {"artPath", nullptr}}));
}

// A change made past the program (here another controller) shows within a
// few polls, with a higher revision; an unchanged state keeps its revision.
TEST_F(zentrelWeb, RevisionGrowsOnlyWithAChange)
{
    json before = State(port);
    // Several polls of nothing new: each of the watcher's change checks asks
    // the player seven numbers.
    ASSERT_TRUE(WaitForPlayerRequests(4 * 7));
    // Checked only after 28 requests, four checks of seven numbers, so the equal revision comes
    // from polls that really ran and not from reading too early.
    EXPECT_EQ(State(port)["revision"], before["revision"]);

    // The message goes straight to the endpoint window and not through HTTP, so only the watcher's
    // polling can bring the new volume into the state. SendMessage returns after the window has
    // handled it, so the change is in place before the wait begins.
    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    ASSERT_NE(endpoint, nullptr);
    SendMessageA(endpoint, MR_SET_VOLUME, 17, 0);
    // Both conditions must hold in the same snapshot: volume 17 under the old revision would hide
    // the change from a client that compares revisions.
    EXPECT_TRUE(WaitForState(port, [&](const json& s) {
        return s["volume"] == 17 && s["revision"] > before["revision"];
    }));
}

// ---------------------------------------------------------------- commands

struct CommandStep {
    const char* method;
    const char* path;
    // Empty means the request carries neither a body nor a Content-Type header.
    const char* body;
    std::vector<std::string> actions;  // what the player receives
    const char* field;                 // then the state shows...
    json value;                        // ... this, at once
};

// The steps depend on their order. `actions` must return only what was logged since its last call:
// the second play step expects an empty list and would otherwise see the first one's "sent command
// 40045" again.
void RunCommandSteps(unsigned short port, const std::vector<CommandStep>& steps,
                     const std::function<std::vector<std::string>()>& actions)
{
    for (const CommandStep& step : steps) {
        SCOPED_TRACE(std::string(step.method) + " " + step.path + " " + step.body);
        HttpCall call;
        call.method = step.method;
        call.target = step.path;
        call.body = step.body;
        if (*step.body != '\0') call.headers = {{"Content-Type", "application/json"}};
        HttpReply reply = Http(port, call);
        // These checks do not abort, so after a failed step the log is still emptied below and its
        // entries do not spill into the next step's comparison.
        EXPECT_EQ(reply.status, 204) << reply.body << reply.error;
        EXPECT_EQ(reply.body, "");
        // Read once, without WaitForState: the first GET after a command's reply must already show
        // the effect, even if no poll has come in between.
        json state = State(port);
        // The field is a JSON pointer, so "/playlist/current" reaches
        // state["playlist"]["current"].
        json::json_pointer pointer(step.field);
        EXPECT_EQ(state[pointer], step.value);
        EXPECT_EQ(actions(), step.actions);
    }
}

// Play resumes and pause only pauses, as remotectl does them; the player's
// own pause button would resume a paused track.
TEST_F(zentrelWeb, ButtonsReachThePlayerAndTheNextGetShowsTheirEffect)
{
    // Play sends 40045 from stopped, nothing while playing, and 40046 when paused, since 40046
    // toggles the pause; a second pause must therefore send nothing or it would resume. The "{}"
    // step shows that a JSON body is accepted too. Playing entry 2 takes two messages in this
    // order: request 121 selects it, then 40045 starts it.
    RunCommandSteps(
        port,
        {
            {"POST", "/api/v1/play", "", {"sent command 40045"}, "/status", "playing"},
            {"POST", "/api/v1/play", "", {}, "/status", "playing"},
            {"POST", "/api/v1/pause", "", {"sent command 40046"}, "/status", "not-playing"},
            {"POST", "/api/v1/pause", "", {}, "/status", "not-playing"},
            {"POST", "/api/v1/play", "{}", {"sent command 40046"}, "/status", "playing"},
            {"POST", "/api/v1/play-pause", "", {"sent command 40046"}, "/status", "not-playing"},
            {"POST", "/api/v1/stop", "", {"sent command 40047"}, "/position", 0},
            {"POST", "/api/v1/next", "", {"sent command 40048"}, "/playlist/current", 1},
            {"POST", "/api/v1/previous", "", {"sent command 40044"}, "/playlist/current", 0},
            {"POST",
             "/api/v1/playlist/2/play",
             "",
             {"sent request 121(2)", "sent command 40045"},
             "/playlist/current",
             2},
        },
        [this] { return PlayerActions(); });
}

TEST_F(zentrelWeb, SettingsAreSentOnTheirScaleAndClamped)
{
    // Paused, the position stays where it is put.
    ASSERT_EQ(Post(port, "/api/v1/play").status, 204);
    ASSERT_EQ(Post(port, "/api/v1/pause").status, 204);
    // Discards the play and pause just logged, so that the first step sees only its own request.
    PlayerActions();
    // Deltas build on the step before: 100 - 30 = 70, then 70 + 255 = 325 is cut to 255. Positions
    // are given in seconds and sent in milliseconds, so 100 becomes 100000, and 70 - 1000 is cut
    // to 0. The log shows that the limited number is what gets sent. Shuffle set to the value it
    // already has sends nothing.
    RunCommandSteps(
        port,
        {
            {"PUT",
             "/api/v1/volume",
             R"({"level":100})",
             {"sent request 122(100)"},
             "/volume",
             100},
            {"PUT", "/api/v1/volume", R"({"delta":-30})", {"sent request 122(70)"}, "/volume", 70},
            {"PUT",
             "/api/v1/volume",
             R"({"delta":255})",
             {"sent request 122(255)"},
             "/volume",
             255},
            {"PUT",
             "/api/v1/position",
             R"({"seconds":100})",
             {"sent request 106(100000)"},
             "/position",
             100},
            {"PUT",
             "/api/v1/position",
             R"({"delta":-30})",
             {"sent request 106(70000)"},
             "/position",
             70},
            {"PUT",
             "/api/v1/position",
             R"({"delta":-1000})",
             {"sent request 106(0)"},
             "/position",
             0},
            {"PUT", "/api/v1/rating", R"({"rating":2})", {"sent request 639(2)"}, "/rating", 2},
            {"PUT", "/api/v1/shuffle", R"({"on":true})", {"sent request 252(1)"}, "/shuffle", true},
            {"PUT", "/api/v1/shuffle", R"({"on":true})", {}, "/shuffle", true},
            {"PUT", "/api/v1/repeat", R"({"on":true})", {"sent request 253(1)"}, "/repeat", true},
            {"PUT", "/api/v1/repeat", R"({"on":false})", {"sent request 253(0)"}, "/repeat", false},
        },
        [this] { return PlayerActions(); });
}

// ---------------------------------------------------------------- playlist and picture

TEST_F(zentrelWeb, PlaylistComesInPages)
{
    struct Case {
        const char* query;
        json entries;
    };
    // The third entry has an empty title and must still be listed, so that the indexes stay in
    // step with the player's playlist.
    const json all = json::array({{{"index", 0}, {"title", "Quartet - Harbour Lights"}},
                                  {{"index", 1}, {"title", "Slow Tide"}},
                                  {{"index", 2}, {"title", ""}}});
    // A limit of 0 gives an empty page, not the default one; a range past the end is cut to what
    // exists; an offset equal to the count is an empty page and not an error. The empty pages are
    // spelled json::array() because bare braces would make a null.
    const Case cases[] = {
        {"", all},
        {"?offset=1&limit=1", json::array({all[1]})},
        {"?limit=0", json::array()},
        {"?offset=2&limit=1000", json::array({all[2]})},
        {"?offset=3", json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        HttpReply reply = Get(port, std::string("/api/v1/playlist") + c.query);
        ASSERT_EQ(reply.status, 200) << reply.body;
        json page = json::parse(reply.body);
        // The count stays the length of the whole playlist, whatever the page holds, so a client
        // can work out how many pages remain.
        EXPECT_EQ(page["count"], 3);
        EXPECT_EQ(page["current"], 0);
        EXPECT_EQ(page["entries"], c.entries);
    }
}

TEST_F(zentrelWeb, ArtIsTheCurrentEntrysPictureWhateverTheRequestSays)
{
    // The queries try to name other files; %5C is an encoded backslash. The same picture must come
    // back each time, because the file is chosen by the player's current entry alone.
    for (const char* target : {"/api/v1/art", "/api/v1/art?path=C:%5Cwindows%5Cwin.ini",
                               "/api/v1/art?../../playlist.m3u"}) {
        SCOPED_TRACE(target);
        HttpReply reply = Get(port, target);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.Header("content-type"), "image/jpeg");
        EXPECT_EQ(reply.body, kPictureBytes);
        EXPECT_FALSE(reply.Header("etag").empty());
    }
    HttpCall again;
    again.target = "/api/v1/art";
    // Sending the tag back asks for the picture only if it has changed, hence the 304 with an
    // empty body.
    again.headers = {{"If-None-Match", Get(port, "/api/v1/art").Header("etag")}};
    HttpReply unchanged = Http(port, again);
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_EQ(unchanged.body, "");

    // Entry 1 has no picture, so the first entry's must not be served in its place.
    ASSERT_EQ(Post(port, "/api/v1/next").status, 204);
    HttpReply none = Get(port, "/api/v1/art");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(json::parse(none.body)["error"]["code"], "not-found");
}

// ---------------------------------------------------------------- events

TEST_F(zentrelWeb, EventsCarryTheWholeStateAtConnectAndAfterEachChange)
{
    EventStreamReader events;
    ASSERT_TRUE(events.Open(port));
    std::optional<ServerEvent> first = events.Next(5000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->event, "state");
    HttpReply now = Get(port, "/api/v1/state");
    // Compared as text: the event and the GET must give the same document, byte for byte. That
    // holds because the player is stopped and nothing changes between the two.
    EXPECT_EQ(first->data, now.body);
    EXPECT_EQ(first->id, std::to_string(json::parse(now.body)["revision"].get<int>()));

    ASSERT_EQ(Post(port, "/api/v1/next").status, 204);
    std::optional<ServerEvent> change = events.Next(5000);
    ASSERT_TRUE(change);
    json state = json::parse(change->data);
    EXPECT_EQ(state["playlist"]["current"], 1);
    EXPECT_EQ(state["track"]["title"], "Slow Tide");
    // Compared as numbers, since as text "10" would sort before "9".
    EXPECT_GT(std::stoi(change->id), std::stoi(first->id));
    EXPECT_EQ(change->id, std::to_string(state["revision"].get<int>()));

    // HEAD tells what a stream would be and opens none.
    HttpCall head;
    head.method = "HEAD";
    head.target = "/api/v1/events";
    HttpReply headers = Http(port, head, 5000);
    EXPECT_EQ(headers.status, 200) << headers.error;
    EXPECT_EQ(headers.Header("content-type"), "text/event-stream");
}

// ---------------------------------------------------------------- the player comes and goes

TEST_F(zentrelWeb, WithoutAPlayerItKeepsServingAndPicksTheNextOneUp)
{
    EventStreamReader events;
    ASSERT_TRUE(events.Open(port));
    // Takes the event sent at connect, so that the next one read is the player's leaving.
    ASSERT_TRUE(events.Next(5000));
    StopPlayer();

    ASSERT_TRUE(WaitForState(port, [](const json& s) { return s["player"]["running"] == false; }));
    json gone = State(port);
    EXPECT_EQ(gone.size(), 2u) << gone;  // the player and the revision only
    std::optional<ServerEvent> event = events.Next(5000);
    ASSERT_TRUE(event);
    EXPECT_EQ(json::parse(event->data)["player"], json({{"running", false}}));

    // Commands and the playlist need a player and answer 409 without one. The picture answers 404,
    // the same as for an entry that has none.
    for (const char* path : {"/api/v1/next", "/api/v1/playlist/0/play"}) {
        HttpReply refused = Post(port, path);
        EXPECT_EQ(refused.status, 409) << path;
        EXPECT_EQ(json::parse(refused.body)["error"]["code"], "no-player");
    }
    EXPECT_EQ(PutJson(port, "/api/v1/volume", R"({"level":1})").status, 409);
    EXPECT_EQ(Get(port, "/api/v1/playlist").status, 409);
    EXPECT_EQ(Get(port, "/api/v1/art").status, 404);

    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    // The process id tells the new player from the one that was stopped, and the title shows that
    // its texts have been read as well.
    ASSERT_TRUE(WaitForState(port, [&](const json& s) {
        return s["player"]["running"] == true && s["player"]["pid"] == player.ProcessId() &&
               s["track"]["title"] == "Harbour Lights";
    }));
    event = events.Next(5000);
    ASSERT_TRUE(event);
    EXPECT_EQ(json::parse(event->data)["player"]["running"], true);
    EXPECT_EQ(Post(port, "/api/v1/next").status, 204);
    // Only this command may appear: the ones refused with 409 were dropped, not kept for the next
    // player.
    EXPECT_EQ(PlayerActions(), std::vector<std::string>{"sent command 40048"});
}

// Quit closes the player through the plug-in (the desktop bridge's Quit);
// the program then serves on without one.
TEST_F(zentrelWeb, QuitClosesThePlayer)
{
    EXPECT_EQ(Post(port, "/api/v1/quit").status, 204);
    // The 204 does not mean that the player is already gone, so its end is awaited before the log
    // and the second quit are checked.
    ASSERT_TRUE(WaitForState(port, [](const json& s) { return s["player"]["running"] == false; }));
    EXPECT_EQ(PlayerActions(), std::vector<std::string>{"sent command 40001"});
    EXPECT_EQ(Post(port, "/api/v1/quit").status, 409);
}

// --player names the player as remotectl's does: by process id or file
// name; a name that matches no running player is no player at all.
class zentrelWebPlayerOption : public WebTest {
  protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // The server is left to the test, which starts it once per selector.
        ASSERT_NO_FATAL_FAILURE(StartPlayer());
    }
};

TEST_F(zentrelWebPlayerOption, ChoosesThePlayerByIdOrNameAndNoOtherOne)
{
    struct Case {
        std::string selector;
        bool running;
    };
    // The file name matches without its extension and in any letter case. "winamp" must not match
    // although the player's name is "Winamp player", since only the file name counts, and "1" is a
    // number other than its process id.
    const Case cases[] = {
        {"standin-player", true},
        {"STANDIN-PLAYER.EXE", true},
        {std::to_string(player.ProcessId()), true},
        {"winamp", false},
        {"1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        // Port 0 lets the system pick a free port, so `port` is only good for the server started
        // last.
        ASSERT_NO_FATAL_FAILURE(StartWeb("--listen 127.0.0.1:0 --poll 100 --player " + c.selector));
        EXPECT_EQ(State(port)["player"]["running"], c.running);
        // Ends this server so that the next case runs with its own selector.
        web.Stop(0);
    }
}

// ---------------------------------------------------------------- the page

std::string SourceFile(const std::string& name)
{
    // Binary mode keeps line endings as they are on disk, so the comparison with the served body
    // is exact. A file that cannot be opened yields an empty string, which shows up as a mismatch.
    std::ifstream file(std::string(PAGE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(zentrelWeb, ThePageIsServedAsItsFilesWithAStrictPolicy)
{
    struct Case {
        const char* path;
        const char* file;
        const char* contentType;
    };
    const Case cases[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/app.css", "app.css", "text/css; charset=utf-8"},
        {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpReply reply = Get(port, c.path);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.Header("content-type"), c.contentType);
        EXPECT_EQ(reply.body, SourceFile(c.file));
        // rfind from position 0 can match only at the start, so this tests the prefix and leaves
        // room for further directives.
        EXPECT_EQ(reply.Header("content-security-policy").rfind("default-src 'self'", 0), 0u);
        // Without this header, browsers keep scripts of other origins from reading the reply.
        EXPECT_EQ(reply.Header("access-control-allow-origin"), "");
    }
    HttpCall head;
    head.method = "HEAD";
    head.target = "/app.js";
    HttpReply headers = Http(port, head);
    EXPECT_EQ(headers.status, 200);
    // HEAD must announce the size that a GET would deliver, although no body follows.
    EXPECT_EQ(headers.Header("content-length"), std::to_string(SourceFile("app.js").size()));
}

}  // namespace

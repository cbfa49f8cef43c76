// zentrel-web's watcher against the stand-in player: commands before a long
// playlist's titles but titles in their turn, pages already read answered
// without the watcher, a start that a player gone silent cannot hold up, a
// player that hangs, a snapshot that describes one track while another
// controller skips, and the player it follows when the one it followed goes.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/remote_messages.h"
#include "support/linux_process.h"
#include "tools/endpoint/endpoint.h"
#include "tools/player/player_model.h"
#include "support/test_files.h"
#include "web/web_fixture.h"

using nlohmann::json;

namespace {

// The player's log lines from `from` on.
std::vector<std::string> LogLines(const std::string& log, size_t from)
{
    std::vector<std::string> lines;
    size_t end;
    while ((end = log.find('\n', from)) != std::string::npos) {
        lines.push_back(log.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

class zentrelWebWatcher : public WebTest {
  protected:
    // Replaces the playlist the fixture wrote, before the player starts.
    void WritePlaylist(const std::string& text)
    {
        ASSERT_NO_FATAL_FAILURE(WriteTextFile(folder + "\\playlist.m3u", text));
    }

    // What tells this test's player apart from every other Linux process:
    // its program and this test's own folder on its command line.
    std::vector<std::string> PlayerWords() const
    {
        return {"standin-player", "web-tests-" + std::to_string(GetCurrentProcessId())};
    }

    size_t LogSize()
    {
        std::lock_guard<std::mutex> lock(playerMutex);
        player.ReadOutput();
        return player.Output().size();
    }

    bool LogHasSince(size_t from, const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(playerMutex);
        player.ReadOutput();
        for (const std::string& line : LogLines(player.Output(), from)) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
};

std::string LongPlaylist(int entries)
{
    std::string text;
    for (int i = 0; i < entries; ++i) {
        text += "#EXTINF:100,Entry " + std::to_string(i) + "\nm\\" + std::to_string(i) + ".mp3\n";
    }
    return text;
}

// Three pages of 1,000 titles not read yet are asked for at once; a volume
// command sent once the first title is on its way reaches the player, and
// is answered, before the titles are all read.
TEST_F(zentrelWebWatcher, ACommandGoesBeforeALongPlaylistsTitles)
{
    ASSERT_NO_FATAL_FAILURE(WritePlaylist(LongPlaylist(3000)));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(StartWeb());
    size_t from = LogSize();

    std::atomic<int> finished{0};
    std::atomic<int> volumeFinishedAs{0};
    std::vector<int> pageFinishedAs(3, 0);
    std::vector<int> pageStatus(3, 0);
    std::vector<std::thread> pages;
    for (int page = 0; page < 3; ++page) {
        pages.emplace_back([&, page] {
            HttpReply reply = Http(
                port,
                HttpCall{"GET",
                         "/api/v1/playlist?offset=" + std::to_string(page * 1000) + "&limit=1000",
                         "",
                         {},
                         ""},
                60000);
            pageStatus[static_cast<size_t>(page)] = reply.status;
            pageFinishedAs[static_cast<size_t>(page)] = ++finished;
        });
    }
    DWORD start = GetTickCount();
    while (!LogHasSince(from, "sent request 212(") && GetTickCount() - start < 30000) Sleep(5);
    HttpReply volume = PutJson(port, "/api/v1/volume", R"({"level":100})");
    volumeFinishedAs = ++finished;
    for (std::thread& page : pages) page.join();

    EXPECT_EQ(volume.status, 204) << volume.body;
    EXPECT_EQ(pageStatus, (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(volumeFinishedAs, 1) << "the command was answered after a page of titles";

    // In the player's log: the volume among the titles, not after them.
    std::lock_guard<std::mutex> lock(playerMutex);
    std::vector<std::string> lines = LogLines(player.Output(), from);
    // The polls ask for the current entry's title too: the pages are done at
    // the line where the last index not seen before comes.
    size_t volumeAt = lines.size(), lastTitleAt = 0;
    std::set<std::string> indexes;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("sent request 122(100)", 0) == 0 && volumeAt == lines.size()) {
            volumeAt = i;
        }
        if (lines[i].rfind("sent request 212(", 0) == 0 &&
            indexes.insert(lines[i].substr(0, lines[i].find(')'))).second) {
            lastTitleAt = i;
        }
    }
    EXPECT_EQ(indexes.size(), 3000u);
    EXPECT_LT(volumeAt, lastTitleAt);
}

// Eight clients send commands without pause, each waiting for its answer: a
// page of 100 titles not read yet still comes, whole, while they go on.
TEST_F(zentrelWebWatcher, ANewPageCompletesWhileEightClientsSendCommands)
{
    ASSERT_NO_FATAL_FAILURE(WritePlaylist(LongPlaylist(1000)));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(StartWeb());
    const int kClients = 8;
    std::atomic<bool> sending{true};
    std::atomic<int> commandsDone{0}, commandsFailed{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            for (int i = 0; sending; ++i) {
                HttpReply reply =
                    PutJson(port, "/api/v1/volume",
                            "{\"level\":" + std::to_string(client * 10 + i % 10) + "}");
                ++(reply.status == 204 ? commandsDone : commandsFailed);
            }
        });
    }
    // The flood is on before the page is asked for.
    DWORD start = GetTickCount();
    while (commandsDone < 4 * kClients && GetTickCount() - start < 30000) Sleep(1);
    HttpReply page =
        Http(port, HttpCall{"GET", "/api/v1/playlist?offset=100&limit=100", "", {}, ""}, 60000);
    int doneAtPage = commandsDone;
    start = GetTickCount();
    while (commandsDone < doneAtPage + kClients && GetTickCount() - start < 30000) Sleep(1);
    bool floodWentOn = commandsDone >= doneAtPage + kClients;
    sending = false;
    for (std::thread& client : clients) client.join();

    ASSERT_EQ(page.status, 200) << page.error;
    json entries = json::parse(page.body)["entries"];
    ASSERT_EQ(entries.size(), 100u);
    EXPECT_EQ(entries.front()["title"], "Entry 100");
    EXPECT_EQ(entries.back()["title"], "Entry 199");
    EXPECT_TRUE(floodWentOn) << "the page came only once the commands stopped";
    EXPECT_EQ(commandsFailed, 0);
}

// A page read once is answered from what the watcher holds, while a
// command waits at a player that hangs: before the command's answer.
TEST_F(zentrelWebWatcher, AnAlreadyReadPageIsAnsweredWhileACommandIsHeldAtThePlayer)
{
    ASSERT_NO_FATAL_FAILURE(WritePlaylist(LongPlaylist(50)));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(StartWeb());
    const HttpCall pageCall{"GET", "/api/v1/playlist?offset=10&limit=5", "", {}, ""};
    HttpReply first = Http(port, pageCall);
    ASSERT_EQ(first.status, 200) << first.error;

    FrozenProcesses frozen(PlayerWords());
    ASSERT_EQ(frozen.Count(), 1);
    std::atomic<int> answered{0};
    std::atomic<int> commandAnsweredAs{0};
    HttpReply command;
    std::thread client([&] {
        command = PutJson(port, "/api/v1/volume", R"({"level":10})");
        commandAnsweredAs = ++answered;
    });
    HttpReply again = Http(port, pageCall, 30000);
    int pageAnsweredAs = ++answered;
    client.join();
    frozen.Thaw();

    ASSERT_EQ(again.status, 200) << again.error;
    EXPECT_EQ(json::parse(again.body)["entries"], json::parse(first.body)["entries"]);
    EXPECT_EQ(command.status, 503);
    EXPECT_EQ(pageAnsweredAs, 1) << "the page waited for the command, answered as "
                                 << commandAnsweredAs;
    web.Stop(0);
}

// The player answers zentrel-web's first questions, then stops answering
// in the middle of its first read (it is frozen while the title lock, held
// here, keeps the watcher waiting): the program listens and serves at once,
// with the state it knows, the player found and not answering.
TEST_F(zentrelWebWatcher, StartUpServesAtOnceWhenThePlayerStopsAnsweringMidRead)
{
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    ASSERT_NE(endpoint, (HWND)NULL);
    // The title lock's name, as every controller makes it.
    char lockName[sizeof(TITLE_MUTEX_PREFIX) + 16];
    wsprintfA(lockName, "%s_%08lX", TITLE_MUTEX_PREFIX,
              static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(endpoint) & 0xFFFFFFFFul));
    HANDLE titleLock = CreateMutexA(NULL, TRUE, lockName);
    ASSERT_NE(titleLock, (HANDLE)NULL);
    size_t from = LogSize();
    webStartedAt = web.Output().size();
    ASSERT_TRUE(web.Start("zentrel-web.exe", "--listen 127.0.0.1:0 --poll 100"));
    DWORD start = GetTickCount();
    while (!LogHasSince(from, "sent request") && GetTickCount() - start < 20000) Sleep(1);
    ASSERT_TRUE(LogHasSince(from, "sent request")) << "the watcher asked the player nothing";
    FrozenProcesses frozen(PlayerWords());
    ASSERT_EQ(frozen.Count(), 1);
    ReleaseMutex(titleLock);
    CloseHandle(titleLock);

    // Each of the read's messages would wait a second for the frozen player.
    std::string line = WaitForLineStartingWith(web, "listening on http://", 8000, webStartedAt);
    ASSERT_FALSE(line.empty()) << "zentrel-web did not listen while the player was silent";
    port = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
    HttpReply reply = Http(port, HttpCall{"GET", "/api/v1/state", "", {}, ""}, 5000);
    ASSERT_EQ(reply.status, 200) << reply.error;
    json state = json::parse(reply.body);
    EXPECT_EQ(state["player"]["running"], true);
    EXPECT_EQ(state["player"]["responding"], false);
    EXPECT_EQ(state["player"]["pid"], player.ProcessId());
    frozen.Thaw();
    ASSERT_TRUE(WaitForState(
        port, [](const json& s) { return s["player"]["responding"] == true; }, 30000));
    web.Stop(0);
}

// Where nobody listens the watcher reads the player seldom (here: as soon
// as a request is answered, and then every 5 s); the first request after
// such a quiet spell reads it again, so a change that another controller
// made meanwhile shows at once. An open event stream keeps the close watch
// with no request at all: the change checks, seven numbers each, go on.
TEST_F(zentrelWebWatcher, ARequestAfterAQuietSpellSeesAChangeMadeDuringIt)
{
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(StartWeb("--listen 127.0.0.1:0 --poll 5000 --quiet-after 0"));
    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    ASSERT_NE(endpoint, nullptr);
    for (int volume : {17, 90, 4}) {
        SendMessageA(endpoint, MR_SET_VOLUME, static_cast<WPARAM>(volume), 0);
        EXPECT_EQ(State(port)["volume"], volume);
    }

    EventStreamReader events;
    ASSERT_TRUE(events.Open(port));
    ASSERT_TRUE(events.Next(5000));
    EXPECT_TRUE(WaitForPlayerRequests(20 * 7)) << "no close watch while a stream is open";
}

// A stream's title changes while it plays with no number changing: every
// 10 s the watcher asks the now-playing text alone, and when it differs the
// clients get the new title with the rest of the texts read again.
TEST_F(zentrelWebWatcher, AStreamsNewTitleReachesTheClientsThoughNoNumberChanges)
{
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(StartWeb());
    EventStreamReader events;
    ASSERT_TRUE(events.Open(port));
    ASSERT_TRUE(events.Next(5000));
    HWND playerWindow = FindWindowA("StandInPlayerWindow", NULL);
    ASSERT_NE(playerWindow, nullptr);
    static const char kTitle[] = "Radio Zentrel - Night Tide";
    COPYDATASTRUCT data = {kRetitleCurrentEntry, sizeof kTitle - 1, const_cast<char*>(kTitle)};
    ASSERT_TRUE(SendMessageA(playerWindow, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)));
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        std::optional<ServerEvent> event = events.Next(30000);
        ASSERT_TRUE(event) << "the stream ended, or the title did not come within 30 s";
        seen = json::parse(event->data)["track"]["nowPlaying"] == kTitle;
    }
    EXPECT_TRUE(seen);
}

// The player hangs (every thread stopped): commands get 503, the state and
// the event stream say it is not answering, and once it wakes nothing of
// what was refused reaches it; the state says it answers again.
TEST_F(zentrelWebWatcher, AHungPlayerGetsNoCommandAndTheStateSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(StartWeb());
    EventStreamReader events;
    ASSERT_TRUE(events.Open(port));
    std::optional<ServerEvent> first = events.Next(5000);
    ASSERT_TRUE(first);
    EXPECT_EQ(json::parse(first->data)["player"]["responding"], true);
    PlayerActions();

    FrozenProcesses frozen(PlayerWords());
    ASSERT_EQ(frozen.Count(), 1);
    struct Refused {
        const char* method;
        const char* path;
        const char* body;
    };
    const Refused refused[] = {
        {"POST", "/api/v1/next", ""},
        {"POST", "/api/v1/play-pause", ""},
        {"PUT", "/api/v1/volume", R"({"level":17})"},
        {"POST", "/api/v1/stop", ""},
    };
    for (const Refused& command : refused) {
        SCOPED_TRACE(command.path);
        HttpCall call{command.method, command.path, command.body, {}, ""};
        if (*command.body != '\0') call.headers = {{"Content-Type", "application/json"}};
        HttpReply reply = Http(port, call, 30000);
        EXPECT_EQ(reply.status, 503) << reply.body << reply.error;
        EXPECT_EQ(reply.Header("retry-after"), "1");
        json body = json::parse(reply.body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body["error"]["code"] == "player-not-answering")
            << reply.body;
    }
    json silent = State(port);
    EXPECT_EQ(silent["player"]["running"], true);
    EXPECT_EQ(silent["player"]["responding"], false);
    bool told = false;
    for (int i = 0; i < 20 && !told; ++i) {
        std::optional<ServerEvent> event = events.Next(5000);
        if (!event) break;
        told = json::parse(event->data)["player"]["responding"] == false;
    }
    EXPECT_TRUE(told) << "no event said the player does not answer";

    frozen.Thaw();
    ASSERT_TRUE(WaitForState(
        port, [](const json& s) { return s["player"]["responding"] == true; }, 30000));
    // A command after the thaw reaches the player behind whatever it had
    // queued: so everything before it has been handled by now.
    ASSERT_EQ(Post(port, "/api/v1/previous").status, 204);
    EXPECT_EQ(PlayerActions(), std::vector<std::string>{"sent command 40044"});
    web.Stop(0);
}

// Another controller skips tracks as fast as it can while the state is
// read: every snapshot names one entry, its texts and its index alike.
TEST_F(zentrelWebWatcher, ASnapshotDescribesOneTrackWhileAnotherControllerSkips)
{
    const int kEntries = 5;
    std::string playlist;
    for (int i = 0; i < kEntries; ++i) {
        std::string n = std::to_string(i);
        playlist += "#EXTINF:" + std::to_string(100 + i) + ",Artist " + n + " - Title " + n +
                    "\n#EXTTAG:artist=Artist " + n + "\n#EXTTAG:title=Title " + n +
                    "\n#EXTTAG:album=Album " + n + "\nm\\" + n + ".mp3\n";
    }
    ASSERT_NO_FATAL_FAILURE(WritePlaylist(playlist));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(StartWeb("--listen 127.0.0.1:0 --poll 50"));
    EventStreamReader events;
    ASSERT_TRUE(events.Open(port));

    std::atomic<bool> skipping{true};
    std::vector<std::thread> skippers;
    for (int i = 0; i < 2; ++i) {
        skippers.emplace_back([&] {
            while (skipping) RunProgram("remote_send.exe", std::to_string(MR_NEXT));
        });
    }
    int snapshots = 0;
    std::vector<std::string> mixed;
    DWORD start = GetTickCount();
    while (snapshots < 150 && GetTickCount() - start < 60000) {
        std::optional<ServerEvent> event = events.Next(5000);
        if (!event) break;
        json state = json::parse(event->data);
        if (state["player"]["running"] != true) continue;
        ++snapshots;
        std::string n = std::to_string(state["playlist"]["current"].get<int>());
        json expected = {{"artist", "Artist " + n},
                         {"title", "Title " + n},
                         {"album", "Album " + n},
                         {"nowPlaying", "Artist " + n + " - Title " + n},
                         {"length", 100 + std::stoi(n)}};
        json found = {{"artist", state["track"]["artist"]},
                      {"title", state["track"]["title"]},
                      {"album", state["track"]["album"]},
                      {"nowPlaying", state["track"]["nowPlaying"]},
                      {"length", state["length"]}};
        if (found != expected) mixed.push_back("entry " + n + ": " + found.dump());
    }
    skipping = false;
    for (std::thread& skipper : skippers) skipper.join();
    // The program ends before its reader leaves: a reader leaving while
    // events come is the server's own case, tested with the server.
    web.Stop(0);
    EXPECT_GE(snapshots, 50);
    EXPECT_TRUE(mixed.empty()) << mixed.size() << " of " << snapshots << " mixed, first "
                               << mixed.front();
}

// The state's playback by the controllers' one rule, beside the status the
// plug-in gives; its limit shows too: paused at 0:00 reads as stopped.
TEST_F(zentrelWebWatcher, PlaybackIsPlayingPausedOrStoppedByTheOneRule)
{
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(StartWeb());
    struct Step {
        const char* method;
        const char* path;
        const char* body;
        const char* playback;
        const char* status;
    };
    const Step steps[] = {
        {"POST", "/api/v1/play", "", "playing", "playing"},
        {"PUT", "/api/v1/position", R"({"seconds":30})", "playing", "playing"},
        {"POST", "/api/v1/pause", "", "paused", "not-playing"},
        {"PUT", "/api/v1/position", R"({"seconds":0})", "stopped", "not-playing"},
        {"POST", "/api/v1/play", "", "playing", "playing"},
        {"POST", "/api/v1/stop", "", "stopped", "not-playing"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.method) + " " + step.path + " " + step.body);
        HttpCall call{step.method, step.path, step.body, {}, ""};
        if (*step.body != '\0') call.headers = {{"Content-Type", "application/json"}};
        ASSERT_EQ(Http(port, call).status, 204);
        json state = State(port);
        EXPECT_EQ(state["playback"], step.playback);
        EXPECT_EQ(state["status"], step.status);
    }
}

// The followed player exits while another runs: the state names the other
// one, by its process id, without a restart of the program.
TEST_F(zentrelWebWatcher, WhenTheFollowedPlayerExitsTheStateNamesTheNextOne)
{
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(StartWeb());
    DWORD first = player.ProcessId();
    ASSERT_TRUE(WaitForState(port, [&](const json& s) { return s["player"]["pid"] == first; }));

    BackgroundProcess second;
    ASSERT_TRUE(second.Start("standin-player.exe",
                             "--playlist " + QuoteArgument(folder + "\\playlist.m3u")));
    ASSERT_TRUE(second.WaitForLine("ready"));
    EventStreamReader events;
    ASSERT_TRUE(events.Open(port));
    ASSERT_TRUE(events.Next(5000));
    StopPlayer();

    bool named = false;
    for (int i = 0; i < 20 && !named; ++i) {
        std::optional<ServerEvent> event = events.Next(10000);
        if (!event) break;
        json state = json::parse(event->data);
        named = state["player"]["running"] == true && state["player"]["pid"] == second.ProcessId();
        if (named) {
            EXPECT_EQ(state["player"]["executable"], "standin-player.exe");
            EXPECT_EQ(state["track"]["title"], "Harbour Lights");
        }
    }
    EXPECT_TRUE(named) << "no event named the second player";
    web.Stop(0);
    second.Stop();
}

}  // namespace

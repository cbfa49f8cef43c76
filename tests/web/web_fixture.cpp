/*
 * Runs the player and the web program as child processes for a test, and waits on what they print
 * or serve. SetUp lays out a temporary folder and starts a thread that keeps reading the player's
 * pipe; that thread and the test share the player's output under playerMutex. StartPlayer and
 * StartWeb note offsets into the outputs, from which later searches begin. TearDown joins the
 * thread before it stops the player and clears the folder.
 */
#include "web/web_fixture.h"

#include "protocol/remote_messages.h"
#include "support/test_files.h"

const char kPictureBytes[] = "not really a JPEG, but served as one";

std::string WaitForLineStartingWith(BackgroundProcess& process, const std::string& prefix,
                                    DWORD timeoutMs, size_t from)
{
    DWORD start = GetTickCount();
    for (;;) {
        process.ReadOutput();
        const std::string& output = process.Output();
        size_t at = from;
        size_t end;
        // A line counts once its newline has arrived; a partial one is looked at again in the next
        // round, which rescans from the same offset.
        while ((end = output.find('\n', at)) != std::string::npos) {
            if (output.compare(at, prefix.size(), prefix) == 0) return output.substr(at, end - at);
            at = end + 1;
        }
        if (GetTickCount() - start > timeoutMs || process.WaitForExit(0)) return "";
        Sleep(10);
    }
}

// Without a 200 answer the result is JSON null, and a malformed body gives a discarded value
// instead of an exception; is_object() is false for both.
nlohmann::json State(unsigned short port)
{
    HttpReply reply = Get(port, "/api/v1/state");
    if (!reply.received || reply.status != 200) return nullptr;
    return nlohmann::json::parse(reply.body, nullptr, false);
}

bool WaitForState(unsigned short port, const std::function<bool(const nlohmann::json&)>& check,
                  DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        nlohmann::json state = State(port);
        if (state.is_object() && check(state)) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(50);
    }
}

void WebTest::SetUp()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    folder = std::string(temp) + "web-tests-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), NULL);
    CreateDirectoryA((folder + "\\a").c_str(), NULL);
    picture = folder + "\\a\\Blue Hours.jpg";
    ASSERT_NO_FATAL_FAILURE(WriteTextFile(picture, kPictureBytes));
    ASSERT_NO_FATAL_FAILURE(WriteTextFile(folder + "\\playlist.m3u", kTaggedPlaylist));
    // NOTE: the player blocks on a full pipe, and then answers nothing; its
    // log is read all the time, not only when a test looks at it.
    draining = true;
    // draining is already true here, or the loop could end on its first check. The lock is
    // released before the sleep so that the test's thread gets its turn.
    drain = std::thread([this] {
        while (draining) {
            {
                std::lock_guard<std::mutex> lock(playerMutex);
                player.ReadOutput();
            }
            Sleep(20);
        }
    });
}

void WebTest::StopPlayer()
{
    std::lock_guard<std::mutex> lock(playerMutex);
    player.Stop();
}

void WebTest::TearDown()
{
    // The program stops on Ctrl+C; a test has no console to send it, so it
    // is ended outright.
    web.Stop(0);
    // Joined without holding playerMutex, which the thread needs to finish its round; a
    // std::thread still joinable when destroyed would end the process.
    draining = false;
    if (drain.joinable()) drain.join();
    StopPlayer();
    // RemoveDirectoryA takes empty folders only, so the files go first, then the inner folder.
    for (const char* file : {"\\a\\Blue Hours.jpg", "\\playlist.m3u", "\\token.txt"}) {
        DeleteFileA((folder + file).c_str());
    }
    RemoveDirectoryA((folder + "\\a").c_str());
    RemoveDirectoryA(folder.c_str());
}

void WebTest::StartPlayer()
{
    std::lock_guard<std::mutex> lock(playerMutex);
    ASSERT_TRUE(player.Start("standin-player.exe",
                             "--log --playlist " + QuoteArgument(folder + "\\playlist.m3u")));
    ASSERT_TRUE(player.WaitForLine("ready")) << player.Output();
    actionsSeen = player.Output().size();
}

void WebTest::StartWeb(const std::string& options)
{
    // Taken before the start, so that after a restart the earlier run's listening line, with its
    // old port, is not found again.
    webStartedAt = web.Output().size();
    ASSERT_TRUE(web.Start("zentrel-web.exe", options));
    const std::string prefix = "listening on http://";
    std::string line = WaitForLineStartingWith(web, prefix, 20000, webStartedAt);
    ASSERT_FALSE(line.empty()) << web.Output();
    size_t colon = line.rfind(':');
    port = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
    ASSERT_NE(port, 0);
}

bool WebTest::WaitForPlayerRequests(size_t count)
{
    auto requestsSoFar = [this] {
        std::lock_guard<std::mutex> lock(playerMutex);
        player.ReadOutput();
        const std::string& log = player.Output();
        size_t requests = 0;
        for (size_t at = log.find("sent request "); at != std::string::npos;
             at = log.find("sent request ", at + 1)) {
            ++requests;
        }
        return requests;
    };
    // Counted from the log as it stands now: with 7 requests logged and count 2, the goal is 9.
    size_t goal = requestsSoFar() + count;
    for (DWORD start = GetTickCount(); requestsSoFar() < goal; Sleep(10)) {
        if (GetTickCount() - start > 30000) return false;
    }
    return true;
}

std::vector<std::string> WebTest::PlayerActions()
{
    // The requests that change something; the watcher's queries (and the
    // volume query, 122 with -666) are not actions.
    static const char* const kSetRequests[] = {"102(", "106(", "121(", "122(",
                                               "252(", "253(", "639("};
    std::lock_guard<std::mutex> lock(playerMutex);
    player.ReadOutput();
    const std::string& log = player.Output();
    std::vector<std::string> actions;
    size_t at = actionsSeen;
    size_t end;
    // An unfinished last line stays for the next call, as actionsSeen moves just past the last
    // newline.
    while ((end = log.find('\n', at)) != std::string::npos) {
        std::string line = log.substr(at, end - at);
        at = end + 1;
        if (line.rfind("sent command", 0) == 0 || line.rfind("posted command", 0) == 0) {
            actions.push_back(line);
            continue;
        }
        if (line.rfind("sent request ", 0) != 0) continue;
        // 13 is the length of "sent request ", so "sent request 122(50) -> 1" gives "122(50)". The
        // volume query must be dropped before the table is searched, since "122(" would match it.
        std::string request = line.substr(13, line.find(" -> ") - 13);
        if (request == "122(-666)") continue;
        for (const char* code : kSetRequests) {
            if (request.rfind(code, 0) == 0) actions.push_back("sent request " + request);
        }
    }
    actionsSeen = at;
    return actions;
}

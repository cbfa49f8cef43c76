// remotectl as status bars and pipelines use it all day: a --follow whose
// reader goes away, a player that stalls for seconds, outputs read while
// the track changes under them; and the guide's C controller, built from
// docs/examples, against the same player.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/remote_messages.h"
#include "testkit/child_process.h"
#include "support/test_files.h"

namespace {

BOOL CALLBACK CountEndpoint(HWND window, LPARAM count)
{
    char className[64] = "";
    GetClassNameA(window, className, sizeof(className));
    if (lstrcmpA(className, ENDPOINT_CLASS_NAME) == 0) ++*reinterpret_cast<int*>(count);
    return TRUE;
}

int EndpointCount()
{
    int count = 0;
    EnumWindows(CountEndpoint, reinterpret_cast<LPARAM>(&count));
    return count;
}

std::string TempPath(const std::string& name)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + name + "-" + std::to_string(GetCurrentProcessId());
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stand-in player under an executable name of this test's own, so that
// its Linux process can be found and frozen (kill -STOP) without touching
// any other program on the machine.
class StallingPlayer {
  public:
    StallingPlayer()
        // Process ids repeat across the Wine servers of tests that run at
        // the same time: the start time keeps the name this test's own.
        : program_(ProgramFolder() + "stalling-player-" + std::to_string(GetCurrentProcessId()) +
                   "-" + std::to_string(GetTickCount()) + ".exe"),
          playlist_(TempPath("remotectl-stall") + ".m3u")
    {
    }
    ~StallingPlayer()
    {
        if (frozen_) Signal("CONT");
        player_.Stop();
        DeleteFileA(program_.c_str());
        DeleteFileA(playlist_.c_str());
    }

    void Start(const std::string& playlist, const std::string& options = "")
    {
        ASSERT_TRUE(
            CopyFileA((ProgramFolder() + "standin-player.exe").c_str(), program_.c_str(), FALSE));
        ASSERT_NO_FATAL_FAILURE(WriteTextFile(playlist_, playlist));
        ASSERT_TRUE(player_.Start(program_, options + " --playlist " + QuoteArgument(playlist_)));
        ASSERT_TRUE(player_.WaitForLine("ready")) << player_.Output();
    }

    // Waits until Windows takes the frozen player for hung: its thread has
    // not asked for messages for about 5 s.
    void WaitUntilHung()
    {
        HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
        ASSERT_NE(endpoint, nullptr);
        // NOTE: Wine takes a thread that waits for messages for not hung,
        // frozen or not; a message for it ends that wait.
        PostMessageA(endpoint, WM_NULL, 0, 0);
        for (DWORD start = GetTickCount(); !IsHungAppWindow(endpoint); Sleep(50)) {
            ASSERT_LT(GetTickCount() - start, 60000u) << "Windows never took the player for hung";
        }
    }

    // SIGSTOP and SIGCONT to the player's Linux process, by a shell started
    // through Wine, which finds the one process whose command line names
    // this test's executable. Returns once the signal has been sent: the
    // shell leaves a file behind, which is waited for.
    void Freeze()
    {
        ASSERT_NO_FATAL_FAILURE(Signal("STOP"));
        frozen_ = true;
    }
    void Thaw()
    {
        ASSERT_NO_FATAL_FAILURE(Signal("CONT"));
        frozen_ = false;
    }

    BackgroundProcess& Process()
    {
        return player_;
    }

  private:
    void Signal(const std::string& signal)
    {
        std::string done = TempPath("remotectl-signal-" + signal);
        DeleteFileA(done.c_str());
        char unixDone[MAX_PATH * 2] = "";
        // Wine's Z: drive is the Unix root; the temporary folder is below C:.
        char* unixPath = nullptr;
        typedef char*(CDECL * ToUnix)(LPCWSTR);
        ToUnix toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
        ASSERT_NE(toUnix, nullptr) << "this test freezes the player through Wine";
        std::wstring wideDone(done.begin(), done.end());
        unixPath = toUnix(wideDone.c_str());
        ASSERT_NE(unixPath, nullptr);
        lstrcpynA(unixDone, unixPath, sizeof(unixDone));
        HeapFree(GetProcessHeap(), 0, unixPath);

        std::string name = program_.substr(program_.find_last_of('\\') + 1);
        // The shell's own command line names the executable too: it skips $$.
        std::string script =
            "for d in /proc/[0-9]*; do p=${d#/proc/}; [ $p = $$ ] && continue; "
            "case $(tr '\\0' ' ' < $d/cmdline 2>/dev/null) in *$1*) kill -$2 $p;; esac; done; "
            ": > $3";
        std::string commandLine =
            "/bin/sh -c \"" + script + "\" sh " + name + " " + signal + " " + unixDone;
        std::vector<char> writable(commandLine.begin(), commandLine.end());
        writable.push_back('\0');
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started = {};
        ASSERT_TRUE(CreateProcessA("Z:\\bin\\sh", writable.data(), NULL, NULL, FALSE, 0, NULL, NULL,
                                   &startup, &started))
            << GetLastError();
        if (started.hProcess != NULL) CloseHandle(started.hProcess);
        if (started.hThread != NULL) CloseHandle(started.hThread);
        for (int i = 0; i < 600 && GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES;
             ++i) {
            Sleep(50);
        }
        ASSERT_NE(GetFileAttributesA(done.c_str()), INVALID_FILE_ATTRIBUTES)
            << "the signal " << signal << " was not sent";
        DeleteFileA(done.c_str());
    }

    std::string program_;
    std::string playlist_;
    BackgroundProcess player_;
    bool frozen_ = false;
};

const char kTwoEntries[] =
    "#EXTINF:100,Harbour Lights\n"
    "a.mp3\n"
    "#EXTINF:100,Slow Tide\n"
    "b.mp3\n";

TEST(remotectl, ASendWaitsItsTimeoutForAPlayerWindowsTakesForHung)
{
    ASSERT_EQ(EndpointCount(), 0) << "a player is running";
    StallingPlayer player;
    ASSERT_NO_FATAL_FAILURE(player.Start(kTwoEntries));
    ASSERT_NO_FATAL_FAILURE(player.Freeze());
    ASSERT_NO_FATAL_FAILURE(player.WaitUntilHung());

    // A short limit runs out, and the error says the player stalled.
    ProcessResult shortWait = RunProgram("remotectl.exe", "--timeout 1000 status", 60000);
    EXPECT_EQ(shortWait.exitCode, 4u);
    EXPECT_EQ(shortWait.errors,
              "remotectl: the player did not answer within 1000 ms (message 1224): it has "
              "stopped serving its windows (hung, or busy for seconds)\n");

    // A long one is waited out: the player answers once it goes on.
    BackgroundProcess status;
    ASSERT_TRUE(status.Start("remotectl.exe", "--timeout 90000 metadata -f {{status}}:{{title}}"));
    EXPECT_FALSE(status.WaitForExit(1000)) << status.Output();
    ASSERT_NO_FATAL_FAILURE(player.Thaw());
    DWORD exitCode = 99;
    ASSERT_TRUE(status.WaitForExit(60000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    // No title tag: the playlist title is the title.
    EXPECT_EQ(status.Output(), "Stopped:Harbour Lights\n");
}

// A status bar's --follow outlives a stalled player and a title lock held
// too long: it prints nothing new meanwhile and goes on afterwards.
TEST(remotectl, FollowWaitsOutAStallAndAHeldTitleLock)
{
    ASSERT_EQ(EndpointCount(), 0) << "a player is running";
    StallingPlayer player;
    ASSERT_NO_FATAL_FAILURE(player.Start(kTwoEntries, "--log"));
    BackgroundProcess follower;
    ASSERT_TRUE(follower.Start("remotectl.exe",
                               "--follow --interval 100 --timeout 1500 metadata -f "
                               "{{now-playing}}"));
    ASSERT_TRUE(follower.WaitForLine("Harbour Lights")) << follower.Output();

    // The player's --log is read all along: on a busy machine the follower's
    // polls fill the pipe before the test reads it, and a player blocked on
    // its full log answers nothing. done waits a little each time.
    BackgroundProcess& log = player.Process();
    auto whileReadingTheLog = [&](const std::function<bool()>& done) {
        for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; log.ReadOutput()) {
            if (done()) return true;
        }
        return false;
    };

    ASSERT_NO_FATAL_FAILURE(player.Freeze());
    // Hung after about 5 s: several of the follower's 1.5 s timeouts.
    ASSERT_NO_FATAL_FAILURE(player.WaitUntilHung());
    ASSERT_NO_FATAL_FAILURE(player.Thaw());
    BackgroundProcess next;
    ASSERT_TRUE(next.Start("remotectl.exe", "next"));
    DWORD nextExit = 99;
    ASSERT_TRUE(whileReadingTheLog([&] { return next.WaitForExit(50, &nextExit); }));
    ASSERT_EQ(nextExit, 0u) << next.Output();
    ASSERT_TRUE(whileReadingTheLog([&] { return follower.WaitForLine("Slow Tide", 50); }))
        << follower.Output();

    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    char lockName[64];
    wsprintfA(lockName, "ZENTREL_MEDIA_REMOTE_TITLE_%08lX",
              static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(endpoint)));
    HANDLE lock = CreateMutexA(NULL, TRUE, lockName);
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(RunProgram("remotectl.exe", "previous").exitCode, 0u);
    // Each poll asks for the entry and then waits for the lock in vain: the
    // third ask after previous follows two timeouts of the follower's.
    ASSERT_TRUE(log.WaitForLine("sent command 40044")) << log.Output();
    for (int ask = 0; ask < 3; ++ask) {
        ASSERT_TRUE(log.WaitForLine("sent request 125(0) -> 0")) << log.Output();
    }
    ReleaseMutex(lock);
    CloseHandle(lock);
    ASSERT_TRUE(follower.WaitForLine("Harbour Lights")) << follower.Output();

    EXPECT_FALSE(follower.WaitForExit(0)) << "the follower ended by itself";
    follower.Stop(100);
    EXPECT_EQ(follower.Output(), "Harbour Lights\nSlow Tide\nHarbour Lights\n");
}

// remotectl --follow with its stdout in a pipe whose read end the test
// closes, as `remotectl --follow position | head -2` does when head exits:
// a follower ends with 0 whether the next line would come soon (the
// position of a playing player) or never (its status).
TEST(remotectl, FollowEndsQuietlyWhenItsReaderGoesAway)
{
    ASSERT_EQ(EndpointCount(), 0) << "a player is running";
    std::string playlist = TempPath("remotectl-reader") + ".m3u";
    ASSERT_NO_FATAL_FAILURE(WriteTextFile(playlist, kTwoEntries));
    BackgroundProcess player;
    ASSERT_TRUE(player.Start("standin-player.exe", "--play --playlist " + QuoteArgument(playlist)));
    ASSERT_TRUE(player.WaitForLine("ready")) << player.Output();

    struct Case {
        const char* arguments;
        int linesRead;  // before the reader goes
    };
    const Case cases[] = {
        {"--follow --interval 100 position", 2},
        {"--follow --interval 100 status", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), NULL, TRUE};
        HANDLE readEnd = NULL;
        HANDLE writeEnd = NULL;
        ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        std::string errorsPath = TempPath("remotectl-reader-errors");
        HANDLE errors = CreateFileA(errorsPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, NULL);
        std::string commandLine =
            QuoteArgument(ProgramFolder() + "remotectl.exe") + " " + c.arguments;
        std::vector<char> writable(commandLine.begin(), commandLine.end());
        writable.push_back('\0');
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = errors;
        PROCESS_INFORMATION started = {};
        ASSERT_TRUE(CreateProcessA(NULL, writable.data(), NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL,
                                   NULL, &startup, &started));
        CloseHandle(writeEnd);
        CloseHandle(errors);

        // The lines, as head reads them, and then the reader goes.
        std::string read;
        while (std::count(read.begin(), read.end(), '\n') < c.linesRead) {
            char buffer[64];
            DWORD got = 0;
            ASSERT_TRUE(ReadFile(readEnd, buffer, sizeof(buffer), &got, NULL) && got > 0) << read;
            read.append(buffer, got);
        }
        CloseHandle(readEnd);

        DWORD waited = WaitForSingleObject(started.hProcess, 60000);
        if (waited != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 99);
        EXPECT_EQ(waited, WAIT_OBJECT_0) << "remotectl went on without a reader";
        DWORD exitCode = 99;
        GetExitCodeProcess(started.hProcess, &exitCode);
        EXPECT_EQ(exitCode, 0u);
        CloseHandle(started.hProcess);
        CloseHandle(started.hThread);
        EXPECT_EQ(ReadWholeFile(errorsPath), "");
        DeleteFileA(errorsPath.c_str());
    }
    player.Stop();
    DeleteFileA(playlist.c_str());
}

// Another process sends next in a loop while remotectl reads four keys,
// each its own request: every line must describe one entry. The protocol
// cannot show a change that comes back to the same entry (the index and
// the title are all there is to compare), so the playlist is long enough
// that the skips cannot go round it during one read, however slow the
// machine makes remotectl.
TEST(remotectl, OneOutputDescribesOneTrackWhileTracksChange)
{
    ASSERT_EQ(EndpointCount(), 0) << "a player is running";
    const int kEntries = 60;
    std::string playlistText;
    for (int n = 1; n <= kEntries; ++n) {
        std::string i = std::to_string(n);
        playlistText += "#EXTINF:100,Artist " + i + " - Title " + i + "\n#EXTTAG:artist=Artist " +
                        i + "\n#EXTTAG:title=Title " + i + "\n#EXTTAG:album=Album " + i + "\nt" +
                        i + ".mp3\n";
    }
    std::string playlist = TempPath("remotectl-tracks") + ".m3u";
    ASSERT_NO_FATAL_FAILURE(WriteTextFile(playlist, playlistText));
    BackgroundProcess player;
    ASSERT_TRUE(player.Start("standin-player.exe", "--playlist " + QuoteArgument(playlist)));
    ASSERT_TRUE(player.WaitForLine("ready")) << player.Output();
    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    ASSERT_NE(endpoint, nullptr);

    std::atomic<bool> stop{false};
    std::thread skipper([&] {
        while (!stop) {
            DWORD_PTR result = 0;
            SendMessageTimeoutA(endpoint, MR_NEXT, 0, 0, SMTO_NORMAL, 5000, &result);
            Sleep(20);
        }
    });
    int described = 0;
    for (int call = 0; call < 40; ++call) {
        bool keys = call % 2 == 1;
        ProcessResult result = RunProgram(
            "remotectl.exe", keys ? "metadata artist title album now-playing"
                                  : "metadata -f {{artist}}|{{title}}|{{album}}|{{now-playing}}");
        std::string line = result.output;
        if (keys) std::replace(line.begin(), line.end(), '\n', '|');
        SCOPED_TRACE(result.output + result.errors);
        if (result.exitCode == 4) {
            // The documented way out when the track changes at every read.
            EXPECT_NE(result.errors.find("changed tracks during each of"), std::string::npos);
            continue;
        }
        ASSERT_EQ(result.exitCode, 0u);
        // The entry's number, after "Artist " and before the first "|".
        size_t bar = line.find('|');
        std::string i =
            line.size() > 7 && bar != std::string::npos && bar > 7 ? line.substr(7, bar - 7) : "?";
        std::string expected = "Artist " + i + "|Title " + i + "|Album " + i + "|Artist " + i +
                               " - Title " + i + (keys ? "|" : "\n");
        EXPECT_EQ(line, expected);
        ++described;
    }
    stop = true;
    skipper.join();
    EXPECT_GT(described, 0);
    player.Stop();
    DeleteFileA(playlist.c_str());
}

// The guide's C example, compiled by the build, as a second process.
TEST(remotectl, TheGuidesCControllerReadsStateAndTitleUnderTheLock)
{
    ASSERT_EQ(EndpointCount(), 0) << "a player is running";
    ProcessResult none = RunProgram("now_playing.exe", "");
    EXPECT_EQ(none.exitCode, 3u);

    std::string playlist = TempPath("remotectl-c-example") + ".m3u";
    ASSERT_NO_FATAL_FAILURE(WriteTextFile(playlist,
                                          "#EXTINF:100,Caf\xE9 - Harbour Lights\na.mp3\n"
                                          "#EXTINF:100,Slow Tide\nb.mp3\n"));
    BackgroundProcess player;
    ASSERT_TRUE(player.Start("standin-player.exe", "--playlist " + QuoteArgument(playlist)));
    ASSERT_TRUE(player.WaitForLine("ready")) << player.Output();

    struct Step {
        const char* remotectl;  // run first, if any
        std::string output;
    };
    const Step steps[] = {
        {nullptr, "Stopped: Caf\xC3\xA9 - Harbour Lights\n"},
        {"play", "Playing: Caf\xC3\xA9 - Harbour Lights\n"},
        {"position 30", "Playing: Caf\xC3\xA9 - Harbour Lights\n"},
        {"pause", "Paused: Caf\xC3\xA9 - Harbour Lights\n"},
        {"next", "Stopped: Slow Tide\n"},  // the rule's limit: paused at 0:00
    };
    for (const Step& step : steps) {
        if (step.remotectl != nullptr) {
            ASSERT_EQ(RunProgram("remotectl.exe", step.remotectl).exitCode, 0u);
        }
        ProcessResult result = RunProgram("now_playing.exe", "");
        EXPECT_EQ(result.output, step.output);
        EXPECT_EQ(result.exitCode, 0u) << result.errors;
    }

    // It waits for the title lock, as the guide says, and gives up with 4.
    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    char lockName[64];
    wsprintfA(lockName, "ZENTREL_MEDIA_REMOTE_TITLE_%08lX",
              static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(endpoint)));
    HANDLE lock = CreateMutexA(NULL, TRUE, lockName);
    ProcessResult locked = RunProgram("now_playing.exe", "");
    EXPECT_EQ(locked.exitCode, 4u);
    EXPECT_EQ(locked.output, "");
    ReleaseMutex(lock);
    CloseHandle(lock);
    player.Stop();
    DeleteFileA(playlist.c_str());
}

}  // namespace

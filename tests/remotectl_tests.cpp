// remotectl.exe as a user runs it: a separate process against the stand-in
// player with the real plug-in loaded, judged by its output and exit code.
// The suites are named after the program as it is spelled, so that
// "ctest -R remotectl" picks them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/message_plan.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace {

// The arguments go to the program as one command-line string, so a caller whose argument holds
// spaces must put the double quotes in itself, as the --format step with blanks does.
ProcessResult Remotectl(const std::string& arguments)
{
    return RunProgram("remotectl.exe", arguments);
}

// One run of remotectl and what it must print and return.
struct Step {
    std::string arguments;
    std::string output;
    DWORD exitCode;
};

// Each step is a new process, so whatever carries over from one step to the next lives in the
// player, and the order of the steps matters. The expectations don't stop the loop: after a
// mismatch the later steps still run, and can then fail only because an earlier one did. Output is
// compared whole, newline included; error text isn't checked, just shown when the exit code
// differs.
void RunSteps(const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        SCOPED_TRACE("remotectl " + step.arguments);
        ProcessResult result = Remotectl(step.arguments);
        EXPECT_EQ(result.output, step.output);
        EXPECT_EQ(result.exitCode, step.exitCode) << result.errors;
    }
}

// Called by EnumWindows for top-level windows; count carries the address of the caller's int.
// Returning FALSE would end the enumeration early and hide a second endpoint, so it returns TRUE
// even after a match.
BOOL CALLBACK CountEndpointWindow(HWND window, LPARAM count)
{
    char className[64] = "";
    GetClassNameA(window, className, sizeof(className));
    if (lstrcmpA(className, ENDPOINT_CLASS_NAME) == 0) ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// remotectl talks to whichever endpoint window it finds first.
int EndpointWindowCount()
{
    int count = 0;
    EnumWindows(CountEndpointWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

// ---------------------------------------------------------------- no player

TEST(remotectl, WithoutAnEndpointWindowSaysNoPlayerRuns)
{
    // An assertion rather than an expectation: with a player present, "play" would act on it and
    // the exit codes below would mean nothing.
    ASSERT_EQ(EndpointWindowCount(), 0) << "a player is running";
    // A query, a command and a text request, which must all fail alike: exit code 3, the reason as
    // error text, and nothing on standard output that a script could take for a value.
    for (const char* arguments : {"status", "play", "metadata title"}) {
        SCOPED_TRACE(arguments);
        ProcessResult result = Remotectl(arguments);
        EXPECT_EQ(result.exitCode, 3u);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors,
                  "remotectl: no player with the remote plug-in is running (no window of class "
                  "ZENTREL_MEDIA_REMOTE)\n");
    }
}

// No player runs here, so a tool that looked for one before checking its
// input would answer 3: the 2 shows that nothing was sent.
TEST(remotectl, BadInputIsRefusedWithOneLineAndTheUsage)
{
    ASSERT_EQ(EndpointWindowCount(), 0) << "a player is running";
    struct Case {
        const char* arguments;
        const char* complaint;
    };
    // Each complaint is a fragment looked for in the first error line, so the rest of the wording
    // stays free. Some cases sit right beside valid input: a sign is fine for volume and position
    // but not for play-entry, "+" lacks its digits, and 0x1FFFFFFFF needs 33 bits, one more than a
    // 32-bit message parameter holds.
    const Case cases[] = {
        {"", "no verb given"},
        {"dance", "unknown verb 'dance'"},
        {"play now", "too many arguments; use: play"},
        {"play-entry", "missing argument; use: play-entry INDEX"},
        {"play-entry two", "'two'"},
        {"play-entry -1", "'-1'"},
        {"volume loud", "'loud'"},
        {"volume 1.5", "'1.5'"},
        {"position +", "'+'"},
        {"rating 7", "from 0 to 5, not '7'"},
        {"shuffle maybe", "on, off or toggle, not 'maybe'"},
        {"metadata colour", "unknown metadata key 'colour'"},
        {"metadata --format {{colour}}", "unknown key 'colour'"},
        {"metadata --format {{title", "'{{' without its '}}'"},
        {"metadata title --format {{artist}}", "either a KEY or --format"},
        {"status --format {{title}}", "--format works with metadata only"},
        {"volume --follow", "--follow works with status and metadata only"},
        {"send", "missing argument"},
        {"send 12x", "'12x'"},
        {"send 1333 0x1FFFFFFFF", "'0x1FFFFFFFF'"},
        {"--timeout 0 status", "--timeout takes a number of milliseconds"},
        {"status --timeout", "--timeout needs a value"},
        {"--follow=yes status", "--follow takes no value"},
        {"--loud status", "unknown option --loud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("remotectl ") + c.arguments);
        ProcessResult result = Remotectl(c.arguments);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.output, "");
        // Splits the error text at the first newline: the complaint must be whole before it, and
        // the usage must start right after it.
        size_t firstEnd = result.errors.find('\n');
        // Without a newline firstEnd would be npos, and firstEnd + 1 would wrap to 0, so the usage
        // check below would look at the first line again.
        ASSERT_NE(firstEnd, std::string::npos) << result.errors;
        std::string first = result.errors.substr(0, firstEnd);
        // rfind with position 0 can match only at the very start, which makes it a prefix test;
        // the tests here use it in several places.
        EXPECT_EQ(first.rfind("remotectl: ", 0), 0u) << first;
        EXPECT_NE(first.find(c.complaint), std::string::npos) << first;
        EXPECT_EQ(result.errors.substr(firstEnd + 1).rfind("usage: remotectl ", 0), 0u)
            << result.errors;
    }
}

TEST(remotectl, HelpTellsWhatTheProtocolCannotAndVersionIsOneLine)
{
    ProcessResult help = Remotectl("--help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_NE(help.output.find("cannot tell paused from stopped"), std::string::npos);
    EXPECT_NE(help.output.find("the first entry is 0"), std::string::npos);

    ProcessResult version = Remotectl("--version");
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.output.rfind("remotectl ", 0), 0u);
    // The first newline must also be the last character, which leaves room for one line only.
    // Empty output would pass this check alone, since both sides would be npos; the prefix check
    // before it rules that out.
    EXPECT_EQ(version.output.find('\n'), version.output.size() - 1);
}

// An endpoint window whose thread stops serving messages, as a player does
// that hangs.
struct HungEndpoint {
    // Set by the window's thread once it has tried to create the window; the test waits for it
    // before running remotectl.
    HANDLE created;
    // Set by the test when it is done, to let the window's thread destroy the window and end.
    HANDLE release;
};

// A message sent from another process is handled only when the window's own thread retrieves
// messages. This thread goes straight from creating the window into a plain wait, so the window
// can be found but a request to it gets no answer.
DWORD WINAPI RunHungEndpoint(void* parameter)
{
    HungEndpoint* hung = static_cast<HungEndpoint*>(parameter);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = ENDPOINT_CLASS_NAME;
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, ENDPOINT_CLASS_NAME, "", 0, 0, 0, 0, 0, NULL, NULL,
                                  windowClass.hInstance, NULL);
    SetEvent(hung->created);
    WaitForSingleObject(hung->release, INFINITE);
    // Only the thread that created a window can destroy it, so the test signals this thread
    // instead of destroying the window itself.
    DestroyWindow(window);
    return 0;
}

TEST(remotectl, APlayerThatDoesNotAnswerInTimeGivesExit4)
{
    ASSERT_EQ(EndpointWindowCount(), 0) << "a player is running";
    // Manual-reset events, not signalled at first: once set they stay set, so it doesn't matter
    // which side reaches its wait first.
    HungEndpoint hung = {CreateEventA(NULL, TRUE, FALSE, NULL),
                         CreateEventA(NULL, TRUE, FALSE, NULL)};
    HANDLE thread = CreateThread(NULL, 0, RunHungEndpoint, &hung, 0, NULL);
    // Without this wait remotectl could look before the window exists and answer 3, no player,
    // instead of 4.
    ASSERT_EQ(WaitForSingleObject(hung.created, 10000), WAIT_OBJECT_0);

    // The option is given before the verb with a separate value, then after the verb with an
    // equals sign; both forms must set the 300 ms named in the message.
    for (const char* arguments : {"--timeout 300 status", "metadata title --timeout=300"}) {
        SCOPED_TRACE(arguments);
        ProcessResult result = Remotectl(arguments);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 4u);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors.rfind("remotectl: the player did not answer within 300 ms", 0), 0u)
            << result.errors;
    }

    // The thread uses the struct on this stack and both events, so it is released and waited for
    // before the handles are closed. Its window must also be gone before later tests count
    // endpoint windows.
    SetEvent(hung.release);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    CloseHandle(hung.created);
    CloseHandle(hung.release);
}

// ---------------------------------------------------------------- with the player

// The stand-in player with the plug-in, on a playlist of three entries: one
// fully tagged with an album picture beside it, one with a title only, one
// with nothing at all.
class remotectlWithPlayer : public testing::Test {
  protected:
    // The files come first because the player gets the playlist on its command line. Only after
    // its "ready" line is the endpoint counted: exactly one must exist, or remotectl could talk to
    // a different player than the one the test started.
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder = std::string(temp) + "remotectl-tests-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), NULL);
        CreateDirectoryA((folder + "\\a").c_str(), NULL);
        // The picture is named after the album tag and lies in the folder of the first entry. It
        // is empty because the tests compare just its path. The wrapper is needed since a failed
        // assertion in a helper returns from the helper alone; this makes SetUp stop too.
        ASSERT_NO_FATAL_FAILURE(WriteTextFile(folder + "\\a\\Blue Hours.jpg", ""));
        // Lengths are in seconds: 754 is shown as 12:34 (12 * 60 + 34) and 59 as 0:59. The third
        // entry is a bare path, without length, tags or rating. The .mp3 files themselves are not
        // created.
        ASSERT_NO_FATAL_FAILURE(WriteTextFile(folder + "\\playlist.m3u",
                                              "#EXTINF:754,Quartet - Harbour Lights\n"
                                              "#EXTTAG:album=Blue Hours\n"
                                              "#EXTTAG:artist=Quartet\n"
                                              "#EXTTAG:title=Harbour Lights\n"
                                              "#EXTTAG:genre=Jazz\n"
                                              "#EXTTAG:year=2019\n"
                                              "#EXTTAG:track=1\n"
                                              "#EXTRATING:4\n"
                                              "a\\01.mp3\n"
                                              "#EXTINF:59,Slow Tide\n"
                                              "#EXTTAG:title=Slow Tide\n"
                                              "b\\02.mp3\n"
                                              "b\\03.mp3\n"));
        ASSERT_TRUE(player.Start(
            "standin-player.exe",
            playerOptions + " --playlist " + QuoteArgument(folder + "\\playlist.m3u")));
        ASSERT_TRUE(player.WaitForLine("ready")) << player.Output();
        ASSERT_EQ(EndpointWindowCount(), 1) << "another player shares this Wine server";
    }

    // The player is stopped before its files are deleted. RemoveDirectory takes only empty
    // folders, so the files go first and the inner folder before the outer one. This also runs
    // when SetUp failed partway.
    void TearDown() override
    {
        player.Stop();
        DeleteFileA((folder + "\\a\\Blue Hours.jpg").c_str());
        DeleteFileA((folder + "\\playlist.m3u").c_str());
        RemoveDirectoryA((folder + "\\a").c_str());
        RemoveDirectoryA(folder.c_str());
    }

    // Extra command-line options for the player. SetUp reads them, so a derived fixture has to
    // fill them in earlier, in its constructor.
    std::string playerOptions;
    std::string folder;
    BackgroundProcess player;
};

// The same player printing every request it receives, for what only the
// player can tell: the exact values sent.
class remotectlWithLoggingPlayer : public remotectlWithPlayer {
  protected:
    remotectlWithLoggingPlayer()
    {
        playerOptions = "--log";
    }

    // After a run of remotectl: the player logged this line.
    void ExpectLogged(const std::string& line)
    {
        // The player writes its log in its own process, so the line may arrive after remotectl has
        // ended; hence a wait of up to 5 seconds instead of one look at the output.
        EXPECT_TRUE(player.WaitForLine(line, 5000)) << line << "\nnot in:\n" << player.Output();
    }
};

TEST_F(remotectlWithPlayer, TransportVerbsChangeWhatStatusReports)
{
    // play-pause is tried from both states that read "Not playing": after a pause and after a
    // stop, it must lead to "Playing". At the end "previous" goes from entry 1 to 0 and then wraps
    // around to entry 2.
    RunSteps({
        {"status", "Not playing\n", 0},
        {"play", "", 0},
        {"status", "Playing\n", 0},
        {"pause", "", 0},
        {"status", "Not playing\n", 0},  // paused
        {"play-pause", "", 0},
        {"status", "Playing\n", 0},
        {"stop", "", 0},
        {"status", "Not playing\n", 0},
        {"play-pause", "", 0},
        {"status", "Playing\n", 0},
        {"next", "", 0},
        {"metadata now-playing", "Slow Tide\n", 0},
        {"previous", "", 0},
        {"metadata now-playing", "Quartet - Harbour Lights\n", 0},
        {"previous", "", 0},
        {"metadata now-playing", "", 1},  // the last entry, which has no title
    });
}

TEST_F(remotectlWithPlayer, MetadataOfATaggedEntryByKeyAllAndFormatted)
{
    std::string art = folder + "\\a\\Blue Hours.jpg";
    RunSteps({
        {"metadata title", "Harbour Lights\n", 0},
        {"metadata artist", "Quartet\n", 0},
        {"metadata album", "Blue Hours\n", 0},
        {"metadata genre", "Jazz\n", 0},
        {"metadata year", "2019\n", 0},
        {"metadata track", "1\n", 0},
        {"metadata length", "12:34\n", 0},
        {"metadata art", art + "\n", 0},
        {"metadata now-playing", "Quartet - Harbour Lights\n", 0},
    });
    // Keys are padded to a column of 12 characters, the longest, now-playing, having 11: "title"
    // gets seven spaces and "now-playing" one.
    std::string all =
        "title       Harbour Lights\n"
        "artist      Quartet\n"
        "album       Blue Hours\n"
        "genre       Jazz\n"
        "year        2019\n"
        "track       1\n"
        "length      12:34\n"
        "art         " +
        art +
        "\n"
        "now-playing Quartet - Harbour Lights\n";
    // The template is quoted for its spaces. It also shows that blanks inside the braces don't
    // count and that a key may be used twice.
    RunSteps({
        {"metadata", all, 0},
        {"metadata --format \"{{artist}} - {{ title }} ({{length}}, {{artist}})\"",
         "Quartet - Harbour Lights (12:34, Quartet)\n", 0},
    });
}

// Each failed text request leaves the previous answer in the title; none of
// it may show up as a value.
TEST_F(remotectlWithPlayer, MetadataWithoutValuesPrintsNothingAndExits1)
{
    // A missing value is treated in three ways: a single key prints nothing and gives 1, the full
    // list leaves the key out, and a template puts an empty string in its place and still gives 0,
    // hence "/Slow Tide/". The untitled entry still lists a length of 0:00, so the full list
    // succeeds there too.
    RunSteps({
        {"next", "", 0},
        {"metadata title", "Slow Tide\n", 0},
        {"metadata artist", "", 1},
        {"metadata art", "", 1},
        {"metadata", "title       Slow Tide\nlength      0:59\nnow-playing Slow Tide\n", 0},
        {"metadata --format {{artist}}/{{title}}/{{genre}}", "/Slow Tide/\n", 0},
        {"next", "", 0},
        {"metadata title", "", 1},
        {"metadata now-playing", "", 1},
        {"metadata", "length      0:00\n", 0},
    });
}

TEST_F(remotectlWithLoggingPlayer, VolumeIsSetOnTheScaleAndClampedBeforeItIsSent)
{
    // The scale runs from 0 to 255 and a sign makes the value relative: 100 + 30 = 130, 130 - 31 =
    // 99, 99 + 999 = 1098 cut to 255, 255 - 999 = -744 raised to 0. Reading the volume back
    // wouldn't tell who clamped it; the argument in the logged request shows that remotectl did.
    RunSteps({{"volume", "200\n", 0}, {"volume 100", "", 0}, {"volume", "100\n", 0}});
    ExpectLogged("sent request 122(100) -> 0");
    RunSteps({{"volume +30", "", 0}, {"volume", "130\n", 0}});
    ExpectLogged("sent request 122(130) -> 0");
    RunSteps({{"volume -31", "", 0}, {"volume", "99\n", 0}});
    RunSteps({{"volume +999", "", 0}, {"volume", "255\n", 0}});
    ExpectLogged("sent request 122(255) -> 0");
    RunSteps({{"volume -999", "", 0}, {"volume", "0\n", 0}});
    ExpectLogged("sent request 122(0) -> 0");
    RunSteps({{"volume 300", "", 0}});
    ExpectLogged("sent request 122(255) -> 0");
}

TEST_F(remotectlWithLoggingPlayer, PositionSeeksAbsoluteAndRelativeNeverBelowZero)
{
    // Paused, the position stays where it is put.
    RunSteps({{"play", "", 0},
              {"pause", "", 0},
              {"position 100", "", 0},
              {"position", "100\n", 0},
              {"position +20", "", 0},
              {"position", "120\n", 0},
              {"position -30", "", 0},
              {"position", "90\n", 0},
              {"position -1000", "", 0}});
    // 90 - 1000 would be -910; the logged argument is 0, so the limit is applied before the
    // request goes out.
    ExpectLogged("sent request 106(0) -> 0");
    // The length verb prints plain seconds, 754, where "metadata length" prints 12:34.
    RunSteps(
        {{"position", "0\n", 0}, {"length", "754\n", 0}, {"next", "", 0}, {"length", "59\n", 0}});
}

TEST_F(remotectlWithPlayer, ShuffleAndRepeatTurnOnAndOffOnlyWhenNeeded)
{
    // The second "on" is the telling step: if the verb simply flipped the setting, it would read
    // "Off" afterwards. "off" while already off is tried for the same reason, and only toggle may
    // change the setting every time.
    for (std::string verb : {"shuffle", "repeat"}) {
        RunSteps({
            {verb, "Off\n", 0},
            {verb + " off", "", 0},
            {verb, "Off\n", 0},
            {verb + " on", "", 0},
            {verb, "On\n", 0},
            {verb + " on", "", 0},
            {verb, "On\n", 0},
            {verb + " toggle", "", 0},
            {verb, "Off\n", 0},
            {verb + " toggle", "", 0},
            {verb, "On\n", 0},
        });
    }
}

TEST_F(remotectlWithPlayer, RatingReadsAndSetsTheCurrentEntry)
{
    // The first 4 comes from the playlist's rating line. The second entry has no such line and
    // must read 0, so the 5 just given to the first entry hasn't carried over.
    RunSteps({{"rating", "4\n", 0},
              {"rating 0", "", 0},
              {"rating", "0\n", 0},
              {"rating 5", "", 0},
              {"rating", "5\n", 0},
              {"next", "", 0},
              {"rating", "0\n", 0}});
}

TEST_F(remotectlWithPlayer, PlaylistMarksTheCurrentEntryAndPlayEntryStartsOne)
{
    // The fields are separated by tabs: index, title and, on the current entry alone, a star. An
    // empty title keeps its field, so the third entry reads "2", tab, tab, star when current.
    // play-entry also starts playback, as "Playing" without a "play" step shows.
    RunSteps({
        {"playlist", "0\tQuartet - Harbour Lights\t*\n1\tSlow Tide\n2\t\n", 0},
        {"play-entry 2", "", 0},
        {"status", "Playing\n", 0},
        {"playlist", "0\tQuartet - Harbour Lights\n1\tSlow Tide\n2\t\t*\n", 0},
    });
    // The index equals the number of entries, one past the last. It is well formed, so the exit
    // code is 1 and not the 2 for bad input: only the player's playlist shows that it doesn't
    // exist.
    ProcessResult past = Remotectl("play-entry 3");
    EXPECT_EQ(past.exitCode, 1u);
    EXPECT_EQ(past.errors, "remotectl: no entry 3: the playlist's entries are 0 to 2\n");
    // The refused index must not have moved the player: entry 2, which has no title, is still
    // current.
    RunSteps({{"metadata now-playing", "", 1},
              {"play-entry 1", "", 0},
              {"playlist", "0\tQuartet - Harbour Lights\n1\tSlow Tide\t*\n2\t\n", 0}});
}

TEST_F(remotectlWithPlayer, SendPrintsTheResultAndThenTheTitle)
{
    // Message numbers may be decimal or hexadecimal, and an optional second number is the
    // argument: after "send 1136 50" the volume reads 50. The exit code is 0 even when the result
    // is 0, because send reports the answer without judging it.
    RunSteps({
        {"send 1333", "result 1\ntitle Winamp player\n", 0},
        {"send 0x590", "result 255\ntitle Winamp player\n", 0},
        {"send 1136 50", "result 1\ntitle Winamp player\n", 0},
        {"volume", "50\n", 0},
        {"send 1227", "result 0\ntitle Winamp player\n", 0},
    });
}

// Two controllers share the one title; remotectl asks for a text and reads
// its answer only while it holds the title mutex.
TEST_F(remotectlWithPlayer, TextRequestsWaitForTheTitleMutex)
{
    // TRUE makes this thread the owner as the mutex is created, so the test plays the other
    // controller from here until ReleaseMutex.
    HANDLE mutex = CreateMutexA(NULL, TRUE, "ZENTREL_MEDIA_REMOTE_TITLE");
    ASSERT_NE(mutex, nullptr);
    for (const char* arguments : {"--timeout 300 metadata title", "--timeout 300 playlist"}) {
        SCOPED_TRACE(arguments);
        ProcessResult blocked = Remotectl(arguments);
        EXPECT_EQ(blocked.exitCode, 4u);
        EXPECT_EQ(blocked.errors,
                  "remotectl: another controller kept the player's title for 300 ms\n");
    }
    // Still under the held mutex: status needs no text from the title, so it must answer without
    // waiting.
    RunSteps({{"status", "Not playing\n", 0}});
    // Closing the handle wouldn't give up ownership, so the mutex is released explicitly, by the
    // thread that owns it. The next step shows that the two blocked runs left nothing behind that
    // stops a text request.
    ReleaseMutex(mutex);
    RunSteps({{"metadata title", "Harbour Lights\n", 0}});
    CloseHandle(mutex);
}

TEST_F(remotectlWithLoggingPlayer, OpenAsksThePlayerForItsFileDialog)
{
    // The command prints nothing and returns 0, so the player's log is the evidence that the
    // request arrived.
    RunSteps({{"open", "", 0}});
    ExpectLogged("file dialog requested");
}

TEST_F(remotectlWithPlayer, ExitPlayerClosesThePlayer)
{
    RunSteps({{"exit-player", "", 0}});
    // Starts as a failure value, so that an exit code that was never filled in can't pass for 0.
    DWORD exitCode = 1;
    EXPECT_TRUE(player.WaitForExit(10000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(Remotectl("status").exitCode, 3u);
}

TEST_F(remotectlWithPlayer, FollowPrintsEachChangeOnceAndEndsWithThePlayer)
{
    BackgroundProcess status;
    BackgroundProcess nowPlaying;
    ASSERT_TRUE(status.Start("remotectl.exe", "status --follow --interval 50"));
    ASSERT_TRUE(nowPlaying.Start("remotectl.exe", "--follow metadata now-playing --interval=50"));
    // Both followers must have printed their first state before anything changes; otherwise "play"
    // could come before the first poll and "Not playing" would be missing from the output.
    ASSERT_TRUE(status.WaitForLine("Not playing"));
    ASSERT_TRUE(nowPlaying.WaitForLine("Quartet - Harbour Lights"));

    // A follower polls every 50 ms and can miss a state that comes and goes between two polls, so
    // each change is seen in the output before the next one is made.
    RunSteps({{"play", "", 0}});
    ASSERT_TRUE(status.WaitForLine("Playing"));
    RunSteps({{"next", "", 0}});
    ASSERT_TRUE(nowPlaying.WaitForLine("Slow Tide"));
    RunSteps({{"next", "", 0}});
    ASSERT_TRUE(nowPlaying.WaitForLine(""));  // an entry without a title
    // Stopped first, so that the player's last moments, when the plug-in
    // finds no player to ask, look no different.
    RunSteps({{"stop", "", 0}});
    ASSERT_TRUE(status.WaitForLine("Not playing"));
    // About four polling intervals: a follower that printed on every poll would add extra lines
    // here and fail the comparison of the whole output.
    Sleep(200);  // a few more polls, with nothing new

    RunSteps({{"exit-player", "", 0}});
    DWORD exitCode = 1;
    EXPECT_TRUE(status.WaitForExit(10000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(nowPlaying.WaitForExit(10000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    // The whole output is compared, so a repeated line fails the test. Moving to the next entry
    // while playing adds nothing to status, and the untitled entry shows up as one empty line in
    // the other.
    EXPECT_EQ(status.Output(), "Not playing\nPlaying\nNot playing\n");
    EXPECT_EQ(nowPlaying.Output(), "Quartet - Harbour Lights\nSlow Tide\n\n");
}

}  // namespace

// remotectl.exe as a user runs it: a separate process against the stand-in
// player with the real plug-in loaded, judged by its output and exit code.
// The suites are named after the program as it is spelled, so that
// "ctest -R remotectl" picks them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/remote_messages.h"
#include "testkit/child_process.h"
#include "support/test_files.h"

namespace {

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

void RunSteps(const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        SCOPED_TRACE("remotectl " + step.arguments);
        ProcessResult result = Remotectl(step.arguments);
        EXPECT_EQ(result.output, step.output);
        EXPECT_EQ(result.exitCode, step.exitCode) << result.errors;
    }
}

BOOL CALLBACK CountEndpointWindow(HWND window, LPARAM count)
{
    char className[64] = "";
    GetClassNameA(window, className, sizeof(className));
    if (lstrcmpA(className, ENDPOINT_CLASS_NAME) == 0) ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// The title lock of one endpoint window, by the name the guide gives.
std::string TitleMutexName(HWND window)
{
    char name[64];
    wsprintfA(name, "ZENTREL_MEDIA_REMOTE_TITLE_%08lX",
              static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(window)));
    return name;
}

// remotectl talks to whichever endpoint window it finds first.
int EndpointWindowCount()
{
    int count = 0;
    EnumWindows(CountEndpointWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

// A folder of the test's own for playlists and pictures, removed with what
// was written into it.
class TempFolder {
  public:
    explicit TempFolder(const std::string& name)
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        path_ = std::string(temp) + name + "-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(path_.c_str(), NULL);
    }
    ~TempFolder()
    {
        for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
            if (!DeleteFileA(made->c_str())) RemoveDirectoryA(made->c_str());
        }
        RemoveDirectoryA(path_.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const
    {
        return path_;
    }

    // Writes a file (its name in the ANSI code page) below the folder, and
    // the one folder it is in; returns its full path.
    std::string Write(const std::string& relative, const std::string& text)
    {
        size_t separator = relative.find_last_of('\\');
        if (separator != std::string::npos) {
            std::string folder = path_ + "\\" + relative.substr(0, separator);
            if (CreateDirectoryA(folder.c_str(), NULL)) made_.push_back(folder);
        }
        std::string path = path_ + "\\" + relative;
        WriteTextFile(path, text);
        made_.push_back(path);
        return path;
    }

  private:
    std::string path_;
    std::vector<std::string> made_;
};

// Starts a stand-in player (program: its executable in the build folder) on
// a playlist and waits until it serves.
void StartPlayer(BackgroundProcess& player, const std::string& program, const std::string& playlist,
                 const std::string& options = "")
{
    ASSERT_TRUE(player.Start(program, options + " --playlist " + QuoteArgument(playlist)));
    ASSERT_TRUE(player.WaitForLine("ready")) << player.Output();
}

// The lines of a text, sorted: for output whose order is EnumWindows's.
std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// ---------------------------------------------------------------- no player

TEST(remotectl, WithoutAnEndpointWindowSaysNoPlayerRuns)
{
    ASSERT_EQ(EndpointWindowCount(), 0) << "a player is running";
    const std::string noPlayer =
        "remotectl: no player with the remote plug-in is running (no window of class "
        "ZENTREL_MEDIA_REMOTE)\n";
    struct Case {
        const char* arguments;
        std::string errors;
    };
    const Case cases[] = {
        {"status", noPlayer},
        {"play", noPlayer},
        {"metadata title", noPlayer},
        {"-l", noPlayer},
        {"-a status", noPlayer},
        {"send 1024", noPlayer},  // the lowest number send takes
        {"-p standin-player status",
         "remotectl: no player matches 'standin-player' (remotectl -l lists the players)\n"},
        {"-a -p 7,winamp status",
         "remotectl: no player matches '7', 'winamp' (remotectl -l lists the players)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProcessResult result = Remotectl(c.arguments);
        EXPECT_EQ(result.exitCode, 3u);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, c.errors);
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
    const Case cases[] = {
        {"", "no verb given"},
        {"dance", "unknown verb 'dance'"},
        {"play now", "too many arguments; use: play"},
        {"play-entry", "missing argument; use: play-entry INDEX"},
        {"play-entry two", "'two'"},
        {"play-entry -1", "'-1'"},
        {"play-entry 99999999999999", "'99999999999999' is out of range"},
        {"volume loud", "'loud'"},
        {"volume 1.5.2", "'1.5.2'"},
        {"volume +10-", "'+10-'"},
        {"volume .", "'.'"},
        {"volume 99999999999", "'99999999999' is out of range"},
        {"level 0.5", "level takes a whole number"},
        {"level 1x", "'1x'"},
        {"position +", "'+'"},
        {"position 2147484", "'2147484' is out of range (at most 2147483 seconds)"},
        {"position 2147484-", "'2147484-' is out of range"},
        {"rating 7", "from 0 to 5, not '7'"},
        {"shuffle maybe", "on, off or toggle, not 'maybe'"},
        {"loop on", "None, Playlist or Track, not 'on'"},
        {"metadata colour", "unknown metadata key 'colour'"},
        {"metadata title xesam:colour", "unknown metadata key 'xesam:colour'"},
        {"metadata status", "unknown metadata key 'status'"},
        {"metadata -- -f", "unknown metadata key '-f'"},
        {"metadata title --format {{artist}}", "either a KEY or --format"},
        {"metadata --format {{title", "'{{' without its '}}'"},
        {"status -f {{lc(title}}", "lc( without its ')'"},
        {"status -f {{shout(title)}}", "unknown function 'shout()'"},
        {"status -f {{default(title)}}", "default() takes 2 arguments"},
        {"status -f {{duration(title)}}", "duration() takes a key that holds a time"},
        {"status -f {{}}", "expects a key"},
        {"status -f \"{{title artist}}\"", "expects '}}' at 'artist}}'"},
        {"status -f \"{{default(title, \\\"x)}}\"", "quoted text without its closing"},
        {"play --format {{title}}", "--format works only with a verb that prints"},
        {"volume 10 -f {{volume}}", "--format works only with a verb that prints"},
        {"play --follow", "--follow works only with a verb that prints"},
        {"--interval 100 status", "--interval works only with --follow"},
        {"-a -F status", "--follow follows one player"},
        {"-l status", "--list-all takes no verb"},
        {"-l -F", "--list-all takes no --follow"},
        {"send", "missing argument"},
        {"send 12x", "'12x'"},
        {"send 16", "from 1024 (WM_USER) up, not '16'"},
        {"send 1023", "not '1023'"},
        {"send 1333 0x1FFFFFFFF", "'0x1FFFFFFFF'"},
        {"--timeout 0 status", "--timeout takes a number of milliseconds"},
        {"status --timeout", "--timeout needs a value"},
        {"status -p", "-p needs a value"},
        {"-p standin-player, status", "-p takes NAME, NAME.instancePID, PID or %any"},
        {"--follow=yes status", "--follow takes no value"},
        {"--loud status", "unknown option --loud"},
        {"--bogus=1 status", "unknown option --bogus"},
        {"-x status", "unknown option -x"},
        {"-Fa status", "--follow follows one player"},  // clustered as getopt does
        {"-lx", "unknown option -x in -lx"},
        {"-lp", "-p needs a value"},
        {"-i %any status", "-i takes"},
        {"-i %ANY status", "-i takes"},
        {"status -f \"{{status}} {{{{ x\"", "expects a key"},
        {"status -f \"{{ (1 + 2 }}\"", "'(' without its ')'"},
        {"status -f \"{{ 3 - }}\"", "expects a key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("remotectl ") + c.arguments);
        ProcessResult result = Remotectl(c.arguments);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.output, "");
        size_t firstEnd = result.errors.find('\n');
        ASSERT_NE(firstEnd, std::string::npos) << result.errors;
        std::string first = result.errors.substr(0, firstEnd);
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
    // What the protocol cannot do, which player is meant, and the exit
    // codes' less obvious cases.
    for (const char* phrase :
         {"Paused past 0:00 and Stopped at 0:00", "a seek to 0 while paused reads as Stopped",
          "it takes no file or URL", "the first entry is 0", "FindWindowA finds", "loop Track",
          "no player matches -p", "another controller held the title lock"}) {
        EXPECT_NE(help.output.find(phrase), std::string::npos) << phrase;
    }
    EXPECT_EQ(Remotectl("-h").output, help.output);

    ProcessResult version = Remotectl("--version");
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.output.rfind("remotectl ", 0), 0u);
    EXPECT_EQ(version.output.find('\n'), version.output.size() - 1);
    EXPECT_EQ(Remotectl("-V").output, version.output);
}

// An endpoint window whose thread stops serving messages, as a player does
// that hangs.
struct HungEndpoint {
    HANDLE created;
    HANDLE release;
};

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
    DestroyWindow(window);
    return 0;
}

TEST(remotectl, APlayerThatDoesNotAnswerInTimeGivesExit4)
{
    ASSERT_EQ(EndpointWindowCount(), 0) << "a player is running";
    HungEndpoint hung = {CreateEventA(NULL, TRUE, FALSE, NULL),
                         CreateEventA(NULL, TRUE, FALSE, NULL)};
    HANDLE thread = CreateThread(NULL, 0, RunHungEndpoint, &hung, 0, NULL);
    ASSERT_EQ(WaitForSingleObject(hung.created, 10000), WAIT_OBJECT_0);

    for (const char* arguments : {"--timeout 300 status", "metadata title --timeout=300"}) {
        SCOPED_TRACE(arguments);
        ProcessResult result = Remotectl(arguments);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 4u);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors.rfind("remotectl: the player did not answer within 300 ms", 0), 0u)
            << result.errors;
    }
    // The list still comes, with this process as the player.
    ProcessResult list = Remotectl("--timeout 300 -l");
    EXPECT_EQ(list.exitCode, 0u) << list.errors;
    std::string pid = std::to_string(GetCurrentProcessId());
    EXPECT_EQ(list.output,
              "remotectl_tests.instance" + pid + "\t" + pid + "\tremotectl_tests.exe\tNo answer\n");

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
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder = std::string(temp) + "remotectl-tests-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), NULL);
        CreateDirectoryA((folder + "\\a").c_str(), NULL);
        ASSERT_NO_FATAL_FAILURE(WriteTextFile(folder + "\\a\\Blue Hours.jpg", ""));
        ASSERT_NO_FATAL_FAILURE(WriteTextFile(folder + "\\playlist.m3u", kTaggedPlaylist));
        ASSERT_TRUE(player.Start(
            "standin-player.exe",
            playerOptions + " --playlist " + QuoteArgument(folder + "\\playlist.m3u")));
        ASSERT_TRUE(player.WaitForLine("ready")) << player.Output();
        ASSERT_EQ(EndpointWindowCount(), 1) << "another player shares this Wine server";
    }

    void TearDown() override
    {
        player.Stop();
        DeleteFileA((folder + "\\a\\Blue Hours.jpg").c_str());
        DeleteFileA((folder + "\\playlist.m3u").c_str());
        RemoveDirectoryA((folder + "\\a").c_str());
        RemoveDirectoryA(folder.c_str());
    }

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
        EXPECT_TRUE(player.WaitForLine(line, 5000)) << line << "\nnot in:\n" << player.Output();
    }

    // The commands, and the start-play request, that the player received
    // while remotectl ran with these arguments. A rating query on the first
    // entry before and after marks the span in the log.
    std::vector<std::string> ReceivedDuring(const std::string& arguments)
    {
        const std::string marker = "sent request 640(0) -> 4";
        RunSteps({{"rating", "4\n", 0}});
        EXPECT_TRUE(player.WaitForLine(marker, 5000));
        size_t start = player.Output().size();
        RunSteps({{arguments, "", 0}, {"rating", "4\n", 0}});
        EXPECT_TRUE(player.WaitForLine(marker, 5000));
        std::vector<std::string> received;
        std::istringstream log(player.Output().substr(start));
        for (std::string line; std::getline(log, line);) {
            if (line.rfind("sent command ", 0) == 0 || line.rfind("sent request 102(", 0) == 0) {
                received.push_back(line);
            }
        }
        return received;
    }
};

TEST_F(remotectlWithPlayer, TransportVerbsChangeWhatStatusReports)
{
    RunSteps({
        {"status", "Stopped\n", 0},
        {"play", "", 0},
        {"status", "Playing\n", 0},
        {"position 30", "", 0},
        {"pause", "", 0},
        {"status", "Paused\n", 0},
        {"status -f {{status}}", "Paused\n", 0},
        // The one rule's limit: paused at 0:00 reads as stopped.
        {"position 0", "", 0},
        {"status", "Stopped\n", 0},
        {"status -f {{status}}", "Stopped\n", 0},
        {"play-pause", "", 0},
        {"status", "Playing\n", 0},
        {"stop", "", 0},
        {"status", "Stopped\n", 0},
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

// play must never restart a paused track (the player's play command does),
// and pause must never resume one (the player's pause command toggles).
TEST_F(remotectlWithLoggingPlayer, PlayAndPauseSendOnlyWhatThePlayStateNeeds)
{
    struct Case {
        const char* state;
        std::vector<std::string> setup;
        const char* verb;
        std::vector<std::string> received;
        const char* statusAfter;
    };
    // Past 0:00, so that paused and stopped read apart.
    const std::vector<std::string> playing = {"play-pause", "position 30"};
    const std::vector<std::string> paused = {"play-pause", "position 30", "play-pause"};
    const Case cases[] = {
        {"stopped", {}, "play", {"sent command 40045"}, "Playing\n"},
        {"playing", playing, "play", {}, "Playing\n"},
        {"paused", paused, "play", {"sent command 40046"}, "Playing\n"},
        {"stopped", {}, "pause", {}, "Stopped\n"},
        {"playing", playing, "pause", {"sent command 40046"}, "Paused\n"},
        {"paused", paused, "pause", {}, "Paused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " when " + c.state);
        RunSteps({{"stop", "", 0}});
        for (const std::string& step : c.setup) RunSteps({{step, "", 0}});
        EXPECT_EQ(ReceivedDuring(c.verb), c.received);
        RunSteps({{"status", c.statusAfter, 0}});
    }
}

TEST_F(remotectlWithPlayer, MetadataOfATaggedEntryByKeyAllAndFormatted)
{
    std::string art = folder + "\\a\\Blue Hours.jpg";
    std::string artUrl = "file:///" + folder + "/a/Blue%20Hours.jpg";
    ASSERT_EQ(folder.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789:\\_-."),
              std::string::npos)
        << "the URL below expects a folder of plain characters";
    std::replace(artUrl.begin(), artUrl.end(), '\\', '/');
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
        {"metadata xesam:title", "Harbour Lights\n", 0},
        {"metadata xesam:artist", "Quartet\n", 0},
        {"metadata xesam:album", "Blue Hours\n", 0},
        {"metadata xesam:genre", "Jazz\n", 0},
        {"metadata xesam:trackNumber", "1\n", 0},
        {"metadata xesam:contentCreated", "2019\n", 0},
        {"metadata mpris:length", "754000000\n", 0},
        {"metadata mpris:artUrl", artUrl + "\n", 0},
        {"metadata artist title artist", "Quartet\nHarbour Lights\nQuartet\n", 0},
    });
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
    RunSteps({
        {"next", "", 0},
        {"metadata title", "Slow Tide\n", 0},
        {"metadata artist", "", 1},
        {"metadata art", "", 1},
        {"metadata mpris:artUrl", "", 1},
        {"metadata", "title       Slow Tide\nlength      0:59\nnow-playing Slow Tide\n", 0},
        {"metadata artist title", "\nSlow Tide\n", 0},
        {"metadata artist genre", "", 1},
        {"metadata --format {{artist}}/{{title}}/{{genre}}", "/Slow Tide/\n", 0},
        {"next", "", 0},
        // An entry of unknown length: the length text would say 0:00.
        {"metadata title", "", 1},
        {"metadata now-playing", "", 1},
        {"metadata length", "", 1},
        {"metadata mpris:length", "", 1},
        {"metadata", "", 1},
    });
}

// Everything --format offers, on the tagged entry paused at 65 s.
TEST_F(remotectlWithPlayer, FormatExpandsPropertiesAndFunctionsForEveryReadingVerb)
{
    RunSteps({{"play", "", 0}, {"pause", "", 0}, {"position 65", "", 0}});
    std::string pid = std::to_string(player.ProcessId());
    struct Case {
        const char* arguments;
        std::string output;
    };
    const Case cases[] = {
        // playerctl's units and types: microseconds, the volume from 0.0 to
        // 1.0 as a double, shuffle as a boolean.
        {"status -f \"{{status}} {{volume}} {{shuffle}} {{loop}} {{position}}\"",
         "Paused 0.78431372549019607 false None 65000000\n"},
        {"metadata -f \"{{lc(artist)}} {{uc(title)}} {{xesam:contentCreated}}\"",
         "quartet HARBOUR LIGHTS 2019\n"},
        {"position -f \"{{duration(position)}} of {{duration(mpris:length)}}\"", "1:05 of 12:34\n"},
        {"volume -f \"{{default(artist, \\\"-\\\")}} {{default(now-playing, title)}}\"",
         "Quartet Quartet - Harbour Lights\n"},
        {"loop -f \"{{markup_escape(\\\"<b> & 'x'\\\")}} {{\\\"{{\\\"}}literal}}\"",
         "&lt;b&gt; &amp; &apos;x&apos; {{literal}}\n"},
        {"-f {{playerName}}/{{playerInstance}} status",
         "standin-player/standin-player.instance" + pid + "\n"},
        {"length -f {{mpris:length}}", "754000000\n"},
        // Templates copied from playerctl: unknown names expand to nothing,
        // arithmetic gives doubles, emoji() and trunc().
        {"status -f \"[{{xesam:url}}]{{mpris:trackid}}{{title}}\"",
         "[]'/org/zentrel/Remote/Track/0'Harbour Lights\n"},
        {"position -f \"{{position + 1000000}} {{position-1000000}} {{mpris:length - position}}\"",
         "66000000.0 64000000.0 689000000.0\n"},
        {"volume -f \"{{volume + 0.5}} {{volume - 1}} {{2 + 3}} {{title + 1}}|\"",
         "1.284313725490196 -0.21568627450980393 5.0 |\n"},
        {"status -f \"{{emoji(status)}} {{emoji(volume)}} {{emoji(title)}}\"",
         "\xE2\x8F\xB8\xEF\xB8\x8F \xF0\x9F\x94\x8A Harbour Lights\n"},
        {"metadata -f \"{{trunc(title, 7)}} {{trunc(artist, 7)}} {{now-playing}}\"",
         "Harbour\xE2\x80\xA6 Quartet Quartet - Harbour Lights\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProcessResult result = Remotectl(c.arguments);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.exitCode, 0u) << result.errors;
    }
    // The verbs print as playerctl's do; level keeps the player's own scale.
    RunSteps({{"position", "65.000000\n", 0},
              {"volume", "0.784314\n", 0},
              {"level", "200\n", 0},
              {"volume 0", "", 0}});
    RunSteps({{"status -f {{emoji(volume)}}", "\xF0\x9F\x94\x87\n", 0}});
    RunSteps({
        // genre is missing on the next entry: default() takes the second text.
        {"next", "", 0},
        {"metadata -f \"{{default(genre, \\\"no genre\\\")}} {{uc(artist)}}|\"", "no genre |\n", 0},
    });
}

// A script carried over from playerctl does what it did: the same arguments
// print what playerctl prints for the same player state (through
// zentrel-mpris), so that the two cannot drift apart. playerctl exits 1 for
// every error below; remotectl's class for bad input is 2 (nothing sent).
TEST(remotectl, TheSameArgumentsPrintWhatPlayerctlPrints)
{
    ASSERT_EQ(EndpointWindowCount(), 0) << "a player is running";
    TempFolder folder("remotectl-playerctl");
    std::string playlist = folder.Write("playlist.m3u",
                                        "#EXTINF:245,Quartet - Harbour's Light\n"
                                        "#EXTTAG:artist=Quartet\n"
                                        "#EXTTAG:title=Harbour's Light\n"
                                        "#EXTTAG:album=Blue Hours\n"
                                        "#EXTTAG:genre=Jazz\n"
                                        "#EXTTAG:track=3/12\n"
                                        "a.mp3\n"
                                        "#EXTINF:59,Slow Tide\n"
                                        "b.mp3\n");
    BackgroundProcess player;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(player, "standin-player.exe", playlist));
    // Paused at 65 s, at level 200 of 255.
    RunSteps({{"play", "", 0}, {"pause", "", 0}, {"position 65", "", 0}, {"level 200", "", 0}});

    const Step asPlayerctl[] = {
        {"status", "Paused\n", 0},
        {"volume", "0.784314\n", 0},
        {"position", "65.000000\n", 0},
        {"shuffle", "Off\n", 0},
        {"loop", "None\n", 0},
        {"metadata title", "Harbour's Light\n", 0},
        {"metadata xesam:trackNumber", "3\n", 0},
        {"metadata mpris:trackid", "'/org/zentrel/Remote/Track/0'\n", 0},
        {"metadata mpris:length", "245000000\n", 0},
        // Arithmetic: doubles, printed with 17 significant digits and ".0"
        // after a whole number; precedence and parentheses as usual.
        {"metadata -f \"{{volume * 100}}\"", "78.431372549019613\n", 0},
        {"metadata -f \"{{mpris:length / 1000000}}\"", "245.0\n", 0},
        {"metadata -f \"{{duration(position + 60000000)}}\"", "2:05\n", 0},
        {"metadata -f \"{{5 + 3}} {{position - 1000000}}\"", "8.0 64000000.0\n", 0},
        {"metadata -f \"{{2 + 3 * 4}} {{(2 + 3) * 4}} {{10 / 4}} {{7 - 2 - 1}} {{-(2 + 3)}} "
         "{{2 * -3}}\"",
         "14.0 20.0 2.5 4.0 -5.0 -6.0\n", 0},
        {"metadata -f \"{{volume}} {{0.1 + 0.2}} {{1 / 3}}\"",
         "0.78431372549019607 0.30000000000000004 0.33333333333333331\n", 0},
        {"metadata -f \"{{position}} {{mpris:length}} {{xesam:trackNumber}} {{mpris:trackid}}\"",
         "65000000 245000000 3 '/org/zentrel/Remote/Track/0'\n", 0},
        {"metadata -f {{markup_escape(title)}}", "Harbour&apos;s Light\n", 0},
        {"metadata -f \"{{shuffle}} {{loop}} {{status}}\"", "false None Paused\n", 0},
        {"metadata -f \"{{artist}} - {{title}}\"", "Quartet - Harbour's Light\n", 0},
        {"metadata -f \"{{lc(5)}} {{trunc(title, 2 + 3)}} {{default(nosuch, \\\"x\\\")}} "
         "{{ uc( album ) }}\"",
         "5.0 Harbo\xE2\x80\xA6 x BLUE HOURS\n", 0},
        {"metadata -f \"{{\\\"}}\\\"}} {{title}}} { {{album}}\"",
         "}} Harbour's Light} { Blue Hours\n", 0},
        {"metadata -f \"{{emoji(status)}}{{emoji(volume)}} {{duration(65000000)}} {{nosuch}}|\"",
         "\xE2\x8F\xB8\xEF\xB8\x8F\xF0\x9F\x94\x8A 1:05 |\n", 0},
        // Errors.
        {"metadata -f \"{{status}} {{{{ x\"", "", 2},
        {"metadata -f {{title", "", 2},
        {"metadata -f {{shout(title)}}", "", 2},
        {"metadata -f {{}}", "", 2},
        {"metadata -f \"{{ (1 + 2 }}\"", "", 2},
        {"metadata nosuch", "", 2},
        {"bogusverb", "", 2},
        {"loop bogus", "", 2},
        {"volume abc", "", 2},
        {"position abc", "", 2},
        // Setting: the volume as a fraction where 1 is full.
        {"volume 1", "", 0},
        {"volume", "1.000000\n", 0},
        {"volume 0", "", 0},
        {"volume", "0.000000\n", 0},
        {"volume 50", "", 0},
        {"volume", "1.000000\n", 0},
        {"position 30", "", 0},
        {"position", "30.000000\n", 0},
        {"position 10+", "", 0},
        {"position", "40.000000\n", 0},
        // An entry without a title tag has the player's title for it.
        {"next", "", 0},
        {"metadata title", "Slow Tide\n", 0},
        {"metadata xesam:title", "Slow Tide\n", 0},
        {"metadata -f \"{{artist}} - {{title}}\"", " - Slow Tide\n", 0},
        {"metadata -f \"{{markup_escape(title)}}|{{xesam:trackNumber}}|\"", "Slow Tide||\n", 0},
        {"metadata xesam:trackNumber", "", 1},
    };
    RunSteps(std::vector<Step>(std::begin(asPlayerctl), std::end(asPlayerctl)));
}

TEST_F(remotectlWithPlayer, OptionsStandAnywhereAndDoubleDashEndsThem)
{
    RunSteps({
        {"metadata -f {{title}}", "Harbour Lights\n", 0},
        {"-f {{title}} metadata", "Harbour Lights\n", 0},
        {"metadata title --timeout=2000", "Harbour Lights\n", 0},
        {"-- metadata title", "Harbour Lights\n", 0},
        {"metadata -- title artist", "Harbour Lights\nQuartet\n", 0},
    });
}

// level is the player's own scale; volume's fractions land on it too.
TEST_F(remotectlWithLoggingPlayer, VolumeIsSetOnTheScaleAndClampedBeforeItIsSent)
{
    RunSteps({{"level", "200\n", 0}, {"level 100", "", 0}, {"level", "100\n", 0}});
    ExpectLogged("sent request 122(100) -> 0");
    RunSteps({{"level +30", "", 0}, {"level", "130\n", 0}});
    ExpectLogged("sent request 122(130) -> 0");
    RunSteps({{"level -31", "", 0}, {"level", "99\n", 0}});
    RunSteps({{"level +999", "", 0}, {"level", "255\n", 0}});
    ExpectLogged("sent request 122(255) -> 0");
    RunSteps({{"level -999", "", 0}, {"level", "0\n", 0}});
    ExpectLogged("sent request 122(0) -> 0");
    RunSteps({{"level 300", "", 0}});
    ExpectLogged("sent request 122(255) -> 0");
    RunSteps({{"volume 2.5", "", 0}});
    ExpectLogged("sent request 122(255) -> 0");
    // As in playerctl, 1 is full and more is clamped to it.
    RunSteps({{"level 0", "", 0}, {"volume 1", "", 0}});
    ExpectLogged("sent request 122(255) -> 0");
    RunSteps({{"level 0", "", 0}, {"volume 50", "", 0}});
    ExpectLogged("sent request 122(255) -> 0");
}

// playerctl's forms: a sign after the number, and a volume as a fraction
// of the scale, rounded to the nearest level.
TEST_F(remotectlWithPlayer, VolumeAndPositionTakeSuffixedAndDecimalForms)
{
    RunSteps({
        {"level 100", "", 0},   {"level 10+", "", 0},        {"level", "110\n", 0},
        {"level 30-", "", 0},   {"level", "80\n", 0},        {"volume 0.5", "", 0},
        {"level", "128\n", 0},  {"volume", "0.501961\n", 0}, {"volume .25", "", 0},
        {"level", "64\n", 0},   {"volume 0.1+", "", 0},      {"level", "90\n", 0},
        {"volume -0.2", "", 0}, {"level", "39\n", 0},        {"volume 1.0", "", 0},
        {"level", "255\n", 0},  {"volume", "1.000000\n", 0}, {"volume 0.", "", 0},
        {"level", "0\n", 0},    {"volume", "0.000000\n", 0},
    });
    RunSteps({
        {"play", "", 0},
        {"pause", "", 0},
        {"position 100", "", 0},
        {"position 20+", "", 0},
        {"position", "120.000000\n", 0},
        {"position 30-", "", 0},
        {"position", "90.000000\n", 0},
        {"position 10.6", "", 0},
        {"position", "11.000000\n", 0},
    });
}

TEST_F(remotectlWithLoggingPlayer, PositionSeeksAbsoluteAndRelativeNeverBelowZero)
{
    // Paused, the position stays where it is put.
    RunSteps({{"play", "", 0},
              {"pause", "", 0},
              {"position 100", "", 0},
              {"position", "100.000000\n", 0},
              {"position +20", "", 0},
              {"position", "120.000000\n", 0},
              {"position -30", "", 0},
              {"position", "90.000000\n", 0},
              {"position -1000", "", 0}});
    ExpectLogged("sent request 106(0) -> 0");
    RunSteps({{"position", "0.000000\n", 0},
              {"length", "754\n", 0},
              {"next", "", 0},
              {"length", "59\n", 0}});
}

// Values in any case; on and off never toggle a switch that is already set.
TEST_F(remotectlWithPlayer, ShuffleRepeatAndLoopTurnOnAndOffOnlyWhenNeeded)
{
    struct Switch {
        std::string verb, on, off, toggle, shownOn, shownOff;
    };
    const Switch switches[] = {
        {"shuffle", "On", "off", "Toggle", "On", "Off"},
        {"repeat", "ON", "Off", "toggle", "On", "Off"},
        {"loop", "Playlist", "NONE", "", "Playlist", "None"},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.verb);
        // repeat and loop share the player's switch: each starts from off.
        RunSteps({
            {s.verb + " " + s.off, "", 0},
            {s.verb, s.shownOff + "\n", 0},
            {s.verb + " " + s.on, "", 0},
            {s.verb, s.shownOn + "\n", 0},
            {s.verb + " " + s.on, "", 0},
            {s.verb, s.shownOn + "\n", 0},
        });
        if (!s.toggle.empty()) {
            RunSteps({
                {s.verb + " " + s.toggle, "", 0},
                {s.verb, s.shownOff + "\n", 0},
                {s.verb + " " + s.toggle, "", 0},
                {s.verb, s.shownOn + "\n", 0},
            });
        }
    }
    // loop and repeat are one switch of the player's; it has no track loop.
    RunSteps({{"repeat off", "", 0}, {"loop", "None\n", 0}});
    ProcessResult track = Remotectl("loop Track");
    EXPECT_EQ(track.exitCode, 1u);
    EXPECT_EQ(track.errors,
              "remotectl: loop Track: the player has no loop of one track, only None and "
              "Playlist\n");
    RunSteps({{"loop", "None\n", 0}});
}

TEST_F(remotectlWithPlayer, RatingReadsAndSetsTheCurrentEntry)
{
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
    RunSteps({
        {"playlist", "0\tQuartet - Harbour Lights\t*\n1\tSlow Tide\n2\t\n", 0},
        {"play-entry 2", "", 0},
        {"status", "Playing\n", 0},
        {"playlist", "0\tQuartet - Harbour Lights\n1\tSlow Tide\n2\t\t*\n", 0},
    });
    ProcessResult past = Remotectl("play-entry 3");
    EXPECT_EQ(past.exitCode, 1u);
    EXPECT_EQ(past.errors, "remotectl: no entry 3: the playlist's entries are 0 to 2\n");
    RunSteps({{"metadata now-playing", "", 1},
              {"play-entry 1", "", 0},
              {"playlist", "0\tQuartet - Harbour Lights\n1\tSlow Tide\t*\n2\t\n", 0}});
}

// A TAB or backslash in a title stays inside its column; every length text
// is m:ss, h:mm:ss from an hour up, wherever it is shown.
TEST(remotectl, PlaylistEscapesTitlesAndLengthsHaveOneFormat)
{
    ASSERT_EQ(EndpointWindowCount(), 0) << "a player is running";
    TempFolder folder("remotectl-escapes");
    std::string playlist = folder.Write("playlist.m3u",
                                        "#EXTINF:3661,Tab\there\n"
                                        "one.mp3\n"
                                        "#EXTINF:61,C:\\not\\a tab\n"
                                        "two.mp3\n");
    BackgroundProcess player;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(player, "standin-player.exe", playlist));
    RunSteps({
        {"playlist", "0\tTab\\there\t*\n1\tC:\\\\not\\\\a tab\n", 0},
        {"length", "3661\n", 0},
        {"metadata length", "1:01:01\n", 0},
        {"metadata -f {{length}}/{{duration(mpris:length)}}", "1:01:01/1:01:01\n", 0},
        // No title tag: the playlist title is the title.
        {"metadata", "title       Tab\there\nlength      1:01:01\nnow-playing Tab\there\n", 0},
        {"next", "", 0},
        {"metadata length", "1:01\n", 0},
    });
}

// The title is printed only where it is the message's answer: never after a
// number message, and after a text message only when its result says so.
TEST_F(remotectlWithPlayer, SendPrintsTheResultAndTheTitleOnlyAsAnAnswer)
{
    RunSteps({
        {"send 1333", "result 1\ntitle Winamp player\n", 0},
        {"send 0x590", "result 255\n", 0},
        {"send 1136 50", "result 1\n", 0},
        {"level", "50\n", 0},
        {"send 1227", "result 0\n", 0},
        {"send 1024", "result 0\n", 0},  // not in the plan
        {"send 1725 1", "result 0\ntitle Slow Tide\n", 0},
        {"next", "", 0},
        {"send 1326", "result 0\n", 0},  // no artist: the title is still 1725's
        {"next", "", 0},
        {"send 1324", "result 0\ntitle \n", 0},  // no playlist title: "" is written
    });
    // Refused before it could close the endpoint window.
    EXPECT_EQ(Remotectl("send 16").exitCode, 2u);
    RunSteps({{"status", "Stopped\n", 0}});
}

// Two controllers share the one title; remotectl asks for a text and reads
// its answer only while it holds the title mutex.
TEST_F(remotectlWithPlayer, TextRequestsWaitForTheTitleMutex)
{
    HANDLE mutex =
        CreateMutexA(NULL, TRUE, TitleMutexName(FindWindowA(ENDPOINT_CLASS_NAME, NULL)).c_str());
    ASSERT_NE(mutex, nullptr);
    for (const char* arguments : {"--timeout 300 metadata title", "--timeout 300 playlist"}) {
        SCOPED_TRACE(arguments);
        ProcessResult blocked = Remotectl(arguments);
        EXPECT_EQ(blocked.exitCode, 4u);
        EXPECT_EQ(blocked.errors,
                  "remotectl: another controller kept the player's title for 300 ms\n");
    }
    RunSteps({{"status", "Stopped\n", 0}});
    ReleaseMutex(mutex);
    RunSteps({{"metadata title", "Harbour Lights\n", 0}});
    CloseHandle(mutex);
}

TEST_F(remotectlWithLoggingPlayer, OpenAsksThePlayerForItsFileDialog)
{
    RunSteps({{"open", "", 0}});
    ExpectLogged("file dialog requested");
}

TEST_F(remotectlWithPlayer, ExitPlayerClosesThePlayer)
{
    RunSteps({{"exit-player", "", 0}});
    DWORD exitCode = 1;
    EXPECT_TRUE(player.WaitForExit(10000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(Remotectl("status").exitCode, 3u);
}

// ---------------------------------------------------------------- several players

// Two stand-in players at once, the second under another executable name,
// each on a playlist of its own.
class remotectlWithTwoPlayers : public testing::Test {
  protected:
    remotectlWithTwoPlayers() : folder("remotectl-two-players") {}

    void SetUp() override
    {
        ASSERT_EQ(EndpointWindowCount(), 0) << "a player is running";
        // In the test's own folder: tests in other Wine prefixes run the
        // same name at the same time. The plug-in stays in the build folder.
        secondProgram = folder.Path() + "\\second-player.exe";
        ASSERT_TRUE(CopyFileA((ProgramFolder() + "standin-player.exe").c_str(),
                              secondProgram.c_str(), FALSE));
        std::string plugins = ProgramFolder();
        plugins.pop_back();
        std::string firstList = folder.Write("first.m3u",
                                             "#EXTINF:100,First Song\n"
                                             "#EXTTAG:artist=First Band\n"
                                             "first.mp3\n");
        std::string secondList = folder.Write("second.m3u",
                                              "#EXTINF:200,Second Song\n"
                                              "second.mp3\n");
        ASSERT_NO_FATAL_FAILURE(StartPlayer(first, "standin-player.exe", firstList));
        ASSERT_NO_FATAL_FAILURE(
            StartPlayer(second, secondProgram, secondList, "--plugins " + QuoteArgument(plugins)));
        ASSERT_EQ(EndpointWindowCount(), 2);
        firstPid = std::to_string(first.ProcessId());
        secondPid = std::to_string(second.ProcessId());
    }

    void TearDown() override
    {
        first.Stop();
        second.Stop();
        DeleteFileA(secondProgram.c_str());
    }

    TempFolder folder;
    std::string secondProgram;
    BackgroundProcess first;
    BackgroundProcess second;
    std::string firstPid;
    std::string secondPid;
};

TEST_F(remotectlWithTwoPlayers, ListAllNamesEachPlayerAndItsState)
{
    RunSteps({{"-p second-player play", "", 0}});
    ProcessResult list = Remotectl("-l");
    EXPECT_EQ(list.exitCode, 0u) << list.errors;
    std::string firstLine =
        "standin-player.instance" + firstPid + "\t" + firstPid + "\tstandin-player.exe\tStopped\n";
    std::string secondLine =
        "second-player.instance" + secondPid + "\t" + secondPid + "\tsecond-player.exe\tPlaying\n";
    EXPECT_EQ(SortedLines(list.output), SortedLines(firstLine + secondLine));
    EXPECT_EQ(Remotectl("--list-all").output, list.output);
    // -p narrows the list, and orders it.
    RunSteps({{"-l -p " + firstPid, firstLine, 0},
              {"-l -p second-player,standin-player", secondLine + firstLine, 0},
              {"-l -p standin-player,%any", firstLine + secondLine, 0},
              {"-l -i standin-player", secondLine, 0}});
}

// What -l and {{playerInstance}} print first, -p takes back.
TEST_F(remotectlWithTwoPlayers, PlayerNamesRoundTripBetweenListAndPlayer)
{
    std::istringstream list(Remotectl("-l").output);
    int players = 0;
    for (std::string line; std::getline(list, line); ++players) {
        std::string name = line.substr(0, line.find('\t'));
        SCOPED_TRACE(name);
        RunSteps({{"-p " + name + " status -f {{playerInstance}}", name + "\n", 0},
                  {"-p" + name + " status -f {{playerInstance}}", name + "\n", 0},
                  {"--player=" + name + " -f {{playerInstance}} status", name + "\n", 0}});
    }
    EXPECT_EQ(players, 2);
    RunSteps({
        {"-p standin-player.instance" + secondPid + " status", "", 3},  // the name must fit too
        {"-p second-player.instance" + secondPid + " metadata now-playing", "Second Song\n", 0},
    });
}

TEST_F(remotectlWithTwoPlayers, IgnorePlayerAndAnyNarrowAndOrderTheChoice)
{
    RunSteps({
        {"-i standin-player metadata now-playing", "Second Song\n", 0},
        {"--ignore-player=second-player,nosuch metadata now-playing", "First Song\n", 0},
        {"-i " + secondPid + " -p %any metadata now-playing", "First Song\n", 0},
        {"-p nosuch,%any -i standin-player metadata now-playing", "Second Song\n", 0},
        // -a follows -p's order, not the windows'.
        {"-a -p second-player,standin-player metadata now-playing", "Second Song\nFirst Song\n", 0},
        {"-a -p standin-player,%any metadata now-playing", "First Song\nSecond Song\n", 0},
        {"-ap second-player,standin-player metadata now-playing", "Second Song\nFirst Song\n", 0},
        {"-ai standin-player metadata now-playing", "Second Song\n", 0},
        {"-lpsecond-player",
         "second-player.instance" + secondPid + "\t" + secondPid + "\tsecond-player.exe\tStopped\n",
         0},
    });
    ProcessResult none = Remotectl("-i standin-player,second-player status");
    EXPECT_EQ(none.exitCode, 3u);
    EXPECT_EQ(none.errors,
              "remotectl: no player is left (ignoring 'standin-player', 'second-player') "
              "(remotectl -l lists the players)\n");
}

// Each player has its own title lock: a controller of one never waits for
// a controller of the other. The lock of earlier releases, one name for all
// players, is taken by nothing of this project now.
TEST_F(remotectlWithTwoPlayers, TheTitleLockIsOnePerEndpointWindow)
{
    HWND firstWindow = NULL;
    HWND secondWindow = NULL;
    for (HWND window = FindWindowExA(NULL, NULL, ENDPOINT_CLASS_NAME, NULL); window != NULL;
         window = FindWindowExA(NULL, window, ENDPOINT_CLASS_NAME, NULL)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        (owner == first.ProcessId() ? firstWindow : secondWindow) = window;
    }
    ASSERT_NE(firstWindow, nullptr);
    ASSERT_NE(secondWindow, nullptr);
    HANDLE firstLock = CreateMutexA(NULL, TRUE, TitleMutexName(firstWindow).c_str());
    ProcessResult blocked = Remotectl("--timeout 300 -p standin-player metadata now-playing");
    EXPECT_EQ(blocked.exitCode, 4u);
    EXPECT_EQ(blocked.errors, "remotectl: another controller kept the player's title for 300 ms\n");
    RunSteps({{"--timeout 300 -p second-player metadata now-playing", "Second Song\n", 0}});
    ReleaseMutex(firstLock);
    CloseHandle(firstLock);

    HANDLE oldLock = CreateMutexA(NULL, TRUE, "ZENTREL_MEDIA_REMOTE_TITLE");
    ProcessResult both = Remotectl("--timeout 300 -a metadata now-playing");
    EXPECT_EQ(both.exitCode, 0u) << both.errors;
    EXPECT_EQ(SortedLines(both.output), SortedLines("First Song\nSecond Song\n"));
    ReleaseMutex(oldLock);
    CloseHandle(oldLock);
}

// An executable name may hold a comma: what -l prints, -p takes back whole,
// while a comma list of other names still picks the first that runs.
TEST(remotectl, AnExecutableNameWithACommaRoundTripsFromListToPlayer)
{
    ASSERT_EQ(EndpointWindowCount(), 0) << "a player is running";
    TempFolder folder("remotectl-comma");
    std::string program = ProgramFolder() + "comma,player.exe";
    ASSERT_TRUE(
        CopyFileA((ProgramFolder() + "standin-player.exe").c_str(), program.c_str(), FALSE));
    std::string playlist = folder.Write("playlist.m3u", "#EXTINF:100,Comma Song\nc.mp3\n");
    {
        BackgroundProcess player;
        ASSERT_NO_FATAL_FAILURE(StartPlayer(player, "comma,player.exe", playlist));
        std::string pid = std::to_string(player.ProcessId());
        std::string name = "comma,player.instance" + pid;
        RunSteps({
            {"-l", name + "\t" + pid + "\tcomma,player.exe\tStopped\n", 0},
            {"-p " + name + " metadata now-playing", "Comma Song\n", 0},
            {"-p comma,player metadata now-playing", "Comma Song\n", 0},
            {"-p COMMA,PLAYER.EXE metadata now-playing", "Comma Song\n", 0},
            {"-p nosuch,comma,player metadata now-playing", "", 3},
            {"-p nosuch,%ANY metadata now-playing", "Comma Song\n", 0},
            {"-p %Any metadata now-playing", "Comma Song\n", 0},
            {"-i comma,player -p %any status", "", 3},
        });
        player.Stop();
    }
    DeleteFileA(program.c_str());
}

TEST_F(remotectlWithTwoPlayers, PlayerChoosesByNameOrProcessId)
{
    RunSteps({
        {"-p second-player metadata now-playing", "Second Song\n", 0},
        {"-p SECOND-PLAYER.EXE metadata now-playing", "Second Song\n", 0},
        {"--player=standin-player metadata now-playing", "First Song\n", 0},
        {"-p " + firstPid + " metadata now-playing", "First Song\n", 0},
        {"-p " + secondPid + " metadata now-playing", "Second Song\n", 0},
        // The first name that runs wins, whatever the windows' order.
        {"-p nosuch,second-player,standin-player metadata now-playing", "Second Song\n", 0},
        {"-p standin-player,second-player metadata now-playing", "First Song\n", 0},
        {"-p second metadata now-playing", "", 3},  // names match whole
    });
}

TEST_F(remotectlWithTwoPlayers, AllPlayersRunsTheVerbOnEachInTurn)
{
    RunSteps({{"-a play", "", 0}});
    RunSteps({{"-p standin-player status", "Playing\n", 0},
              {"-p second-player status", "Playing\n", 0},
              {"-a status", "Playing\nPlaying\n", 0}});
    ProcessResult titles = Remotectl("--all-players metadata now-playing");
    EXPECT_EQ(titles.exitCode, 0u);
    EXPECT_EQ(SortedLines(titles.output), SortedLines("First Song\nSecond Song\n"));
    // The second player has no artist: its 1 is the exit code.
    ProcessResult artists = Remotectl("-a metadata artist");
    EXPECT_EQ(artists.output, "First Band\n");
    EXPECT_EQ(artists.exitCode, 1u);
    RunSteps({{"-a -p second-player stop", "", 0}});
    ProcessResult named = Remotectl("-a status -f {{playerName}}:{{status}}");
    EXPECT_EQ(SortedLines(named.output),
              SortedLines("standin-player:Playing\nsecond-player:Stopped\n"));
}

// ---------------------------------------------------------------- text

// Titles in the ANSI code page beyond ASCII, as the player holds them, come
// out of a pipe as UTF-8 with "\n" line ends.
TEST(remotectl, TitlesOfTheAnsiCodePageReachAPipeAsUtf8)
{
    ASSERT_EQ(GetACP(), 1252u) << "the playlist below is written in code page 1252";
    ASSERT_EQ(EndpointWindowCount(), 0) << "a player is running";
    TempFolder folder("remotectl-utf8");
    // Café Olé - Große, in code page 1252; and its album picture Café.jpg.
    std::string playlist = folder.Write("playlist.m3u",
                                        "#EXTINF:3725,Caf\xE9 Ol\xE9 - Gro\xDF"
                                        "e\n"
                                        "#EXTTAG:artist=Caf\xE9 Ol\xE9\n"
                                        "#EXTTAG:title=Gro\xDF"
                                        "e\n"
                                        "#EXTTAG:album=Caf\xE9\n"
                                        "c\\01.mp3\n"
                                        "#EXTINF:59,\xD6l\n"
                                        "c\\02.mp3\n");
    folder.Write("c\\Caf\xE9.jpg", "");
    BackgroundProcess player;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(player, "standin-player.exe", playlist));

    std::string urlFolder = "file:///" + folder.Path();
    std::replace(urlFolder.begin(), urlFolder.end(), '\\', '/');
    struct Case {
        const char* arguments;
        std::string rawOutput;
    };
    const Case cases[] = {
        {"playlist",
         "0\tCaf\xC3\xA9 Ol\xC3\xA9 - Gro\xC3\x9F"
         "e\t*\n1\t\xC3\x96l\n"},
        {"metadata artist title",
         "Caf\xC3\xA9 Ol\xC3\xA9\nGro\xC3\x9F"
         "e\n"},
        {"metadata mpris:artUrl", urlFolder + "/c/Caf%C3%A9.jpg\n"},
        // The template's own é comes from the command line.
        {"metadata -f \"{{uc(artist)}} \xE9 {{lc(title)}} {{duration(mpris:length)}}\"",
         "CAF\xC3\x89 OL\xC3\x89 \xC3\xA9 gro\xC3\x9F"
         "e 1:02:05\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProcessResult result = Remotectl(c.arguments);
        EXPECT_EQ(result.rawOutput, c.rawOutput);
        EXPECT_EQ(result.exitCode, 0u) << result.errors;
    }
}

// ---------------------------------------------------------------- follow

// --follow waits for a player, prints each change once, and goes on across
// a restart of the player until it is stopped.
TEST(remotectl, FollowWaitsForAPlayerAndGoesOnAcrossARestart)
{
    ASSERT_EQ(EndpointWindowCount(), 0) << "a player is running";
    TempFolder folder("remotectl-follow");
    std::string playlist = folder.Write("playlist.m3u",
                                        "#EXTINF:100,Harbour Lights\n"
                                        "a.mp3\n"
                                        "#EXTINF:100,Slow Tide\n"
                                        "b.mp3\n");
    BackgroundProcess status;
    BackgroundProcess nowPlaying;
    ASSERT_TRUE(status.Start("remotectl.exe", "status --follow --interval 50"));
    ASSERT_TRUE(nowPlaying.Start("remotectl.exe", "-F metadata now-playing --interval=50"));
    ASSERT_TRUE(status.WaitForLine(""));  // no player yet
    ASSERT_TRUE(nowPlaying.WaitForLine(""));

    {
        BackgroundProcess player;
        ASSERT_NO_FATAL_FAILURE(StartPlayer(player, "standin-player.exe", playlist));
        ASSERT_TRUE(status.WaitForLine("Stopped"));
        ASSERT_TRUE(nowPlaying.WaitForLine("Harbour Lights"));
        RunSteps({{"play", "", 0}});
        ASSERT_TRUE(status.WaitForLine("Playing"));
        RunSteps({{"next", "", 0}});
        ASSERT_TRUE(nowPlaying.WaitForLine("Slow Tide"));
        // Stopped first, so that the player's last moments, when the plug-in
        // finds no player to ask, look no different.
        RunSteps({{"stop", "", 0}});
        ASSERT_TRUE(status.WaitForLine("Stopped"));
        // A few more polls, with nothing new; a follower never ends by itself.
        EXPECT_FALSE(status.WaitForExit(200));
        RunSteps({{"exit-player", "", 0}});
        ASSERT_TRUE(player.WaitForExit(10000));
    }
    ASSERT_TRUE(status.WaitForLine(""));  // the player has gone
    ASSERT_TRUE(nowPlaying.WaitForLine(""));

    BackgroundProcess restarted;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(restarted, "standin-player.exe", playlist));
    ASSERT_TRUE(status.WaitForLine("Stopped"));
    ASSERT_TRUE(nowPlaying.WaitForLine("Harbour Lights"));
    EXPECT_FALSE(status.WaitForExit(200)) << "a follower ended by itself";
    status.Stop(100);
    nowPlaying.Stop(100);
    EXPECT_EQ(status.Output(), "\nStopped\nPlaying\nStopped\n\nStopped\n");
    EXPECT_EQ(nowPlaying.Output(), "\nHarbour Lights\nSlow Tide\n\nHarbour Lights\n");
}

}  // namespace

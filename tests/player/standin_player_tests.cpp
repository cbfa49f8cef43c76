// standin-player.exe as a separate process, judged as the host player would
// be: its answer to bad input, which plug-ins it starts and how (the order
// of the host contract, seen from a probe plug-in), how it exits, and its
// log of the requests and commands it receives.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "player_model.h"
#include "protocol/remote_messages.h"
#include "testkit/child_process.h"
#include "support/test_files.h"

namespace {

// Wine's own diagnostics ("0024:err:module:...") reach a child's stderr when
// the child is the first program of a session to start Wine's services.
bool IsWineDiagnostic(const std::string& line)
{
    if (line.size() < 5 || line[4] != ':') return false;
    for (int i = 0; i < 4; ++i) {
        if (!isxdigit(static_cast<unsigned char>(line[i]))) return false;
    }
    for (const char* level : {"err:", "fixme:", "warn:", "trace:"}) {
        if (line.compare(5, strlen(level), level) == 0) return true;
    }
    return false;
}

// The program's own lines of a text it wrote.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!IsWineDiagnostic(line)) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Polls, since the first start of a Wine program can take seconds.
HWND WaitForWindow(const char* className, DWORD timeoutMs = 20000)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND window = FindWindowA(className, NULL);
        if (window != NULL || GetTickCount() - start > timeoutMs) return window;
        Sleep(20);
    }
}

// Wine starts its desktop process for the first window of a session, and
// that process inherits the standard handles of whoever made the window. A
// window made here first keeps it from holding the stand-in player's pipes
// open after the player has ended.
void StartWineDesktop()
{
    DestroyWindow(CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL));
}

// The stand-in player run to its end on a thread of its own, for a test that
// reads its stderr (BackgroundProcess keeps stdout only) and talks to it
// meanwhile.
class StandInRun {
  public:
    explicit StandInRun(const std::string& arguments)
    {
        StartWineDesktop();
        thread_ = std::thread(
            [this, arguments] { result_ = RunProgram("standin-player.exe", arguments, 30000); });
    }
    StandInRun(const StandInRun&) = delete;
    StandInRun& operator=(const StandInRun&) = delete;
    ~StandInRun()
    {
        if (!thread_.joinable()) return;
        PostMessageA(FindWindowA(PLAYER_WINDOW_CLASS, NULL), WM_CLOSE, 0, 0);
        thread_.join();
    }

    ProcessResult Finish()
    {
        thread_.join();
        return result_;
    }

  private:
    ProcessResult result_;
    std::thread thread_;
};

class StandInPlayer : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(FindWindowA(ENDPOINT_CLASS_NAME, NULL), nullptr) << "a player is running";
        ASSERT_EQ(FindWindowA(PLAYER_WINDOW_CLASS, NULL), nullptr) << "a player is running";
        char temp[MAX_PATH] = "";
        GetTempPathA(MAX_PATH, temp);
        // Wine reuses process ids soon; the tick keeps a folder left by a
        // crashed run from mixing its plug-ins into this one.
        folder = std::string(temp) + "zentrel-standin-" + std::to_string(GetCurrentProcessId()) +
                 "-" + std::to_string(GetTickCount());
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL)) << folder;
    }

    void TearDown() override
    {
        for (const std::string& file : files) DeleteFileA(file.c_str());
        RemoveDirectoryA(folder.c_str());
    }

    // A file in the test's folder, deleted at the end.
    std::string AddFile(const std::string& name, const std::string& text)
    {
        std::string path = folder + "\\" + name;
        WriteTextFile(path, text);
        files.push_back(path);
        return path;
    }

    // Copies a built DLL into the test's folder.
    void AddDll(const std::string& from)
    {
        std::string name = from.substr(from.find_last_of("\\/") + 1);
        std::string to = folder + "\\" + name;
        EXPECT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE))
            << from << " error " << GetLastError();
        files.push_back(to);
    }

    void AddRealPlugin()
    {
        AddDll(ProgramFolder() + PLUGIN_FILE_NAME);
    }

    void AddTestPlugin(const char* name)
    {
        AddDll(WindowsPath(TEST_PLUGINS_DIR) + "\\" + name);
    }

    std::string folder;
    std::vector<std::string> files;
};

// Each case must fail before any plug-in starts: nothing on stdout, so no
// "ready", and one line on stderr.
TEST_F(StandInPlayer, BadInputGetsOneLineOnStderrAndExitCode2)
{
    std::string malformed =
        AddFile("bad.m3u", "#EXTINF:5,One\r\none.mp3\r\n#EXTRATING:9\r\ntwo.mp3\r\n");
    std::string missingList = folder + "\\missing.m3u";
    std::string missingFolder = folder + "\\no plug-ins";
    const struct {
        std::string arguments;
        std::string line;  // the whole line, or its start when it ends in "..."
    } cases[] = {
        {"--loud", "standin-player: unknown option --loud (see --help)"},
        {"--playlist", "standin-player: --playlist needs a value"},
        {"--log --plugins", "standin-player: --plugins needs a value"},
        {"--playlist " + QuoteArgument(missingList),
         "standin-player: " + missingList + ": cannot open the playlist..."},
        {"--playlist " + QuoteArgument(malformed),
         "standin-player: " + malformed + ":3: expected #EXTRATING:<0 to 5>"},
        {"--plugins " + QuoteArgument(missingFolder),
         "standin-player: plug-ins folder " + missingFolder + " does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("standin-player " + c.arguments);
        ProcessResult result = RunProgram("standin-player.exe", c.arguments);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.output, "");
        std::vector<std::string> lines = Lines(result.errors);
        ASSERT_EQ(lines.size(), 1u) << result.errors;
        size_t dots = c.line.rfind("...");
        if (dots == c.line.size() - 3) {
            EXPECT_EQ(lines[0].substr(0, dots), c.line.substr(0, dots));
        } else {
            EXPECT_EQ(lines[0], c.line);
        }
    }
}

TEST_F(StandInPlayer, BadPluginsAreSkippedWithTheReasonAndTheGoodOneStarts)
{
    AddRealPlugin();
    AddTestPlugin("gen_no_export.dll");
    AddTestPlugin("gen_wrong_version.dll");
    AddFile("gen_text.dll", "not a module, only named like one\r\n");
    std::string playlist = AddFile("list.m3u", "#EXTINF:5,One\none.mp3\ntwo.mp3\n");

    StandInRun run("--plugins " + QuoteArgument(folder) + " --playlist " + QuoteArgument(playlist));
    HWND endpoint = WaitForWindow(ENDPOINT_CLASS_NAME);
    ASSERT_NE(endpoint, nullptr) << "the real plug-in did not start";
    HWND player = FindWindowA(PLAYER_WINDOW_CLASS, NULL);
    ASSERT_NE(player, nullptr);
    // The plug-in's requests reach this player: hwndParent was written.
    EXPECT_EQ(SendMessageA(endpoint, MR_PL_COUNT, 0, 0), 2);
    PostMessageA(player, WM_CLOSE, 0, 0);
    ProcessResult result = run.Finish();

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    // The skipped modules print a line from init or quit if either is called.
    EXPECT_EQ(result.output, "ready\n");
    const char* const expected[] = {
        "skipped plug-in gen_no_export.dll: has no export winampGetGeneralPurposePlugin",
        "skipped plug-in gen_text.dll: cannot be loaded (error ",
        "skipped plug-in gen_wrong_version.dll: has record version 0x11, expected 0x10",
        "started plug-in " PLUGIN_FILE_NAME ": Remote Control for Zentrel v2.0",
    };
    std::vector<std::string> lines = Lines(result.errors);
    EXPECT_EQ(lines.size(), 4u) << result.errors;
    for (const char* start : expected) {
        int found = 0;
        for (const std::string& line : lines) found += line.rfind(start, 0) == 0 ? 1 : 0;
        EXPECT_EQ(found, 1) << start << "\n" << result.errors;
    }
}

// The probe plug-in reports what the player did to it; the real plug-in
// beside it shows that the init thread runs a message loop, since its
// endpoint window answers. Both ways out must end the same way.
TEST_F(StandInPlayer, StartsAndStopsPluginsAsTheHostDoesOnEitherWayOut)
{
    AddRealPlugin();
    AddTestPlugin("gen_probe.dll");
    for (bool exitCommand : {false, true}) {
        SCOPED_TRACE(exitCommand ? "the exit command from another process" : "WM_CLOSE");
        BackgroundProcess standIn;
        ASSERT_TRUE(standIn.Start("standin-player.exe", "--plugins " + QuoteArgument(folder)));
        ASSERT_TRUE(standIn.WaitForLine("ready")) << standIn.Output();
        HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
        HWND player = FindWindowA(PLAYER_WINDOW_CLASS, NULL);
        ASSERT_NE(endpoint, nullptr);
        ASSERT_NE(player, nullptr);
        DWORD owner = 0;
        EXPECT_EQ(GetWindowThreadProcessId(endpoint, &owner),
                  GetWindowThreadProcessId(player, NULL));
        EXPECT_EQ(owner, standIn.ProcessId());
        EXPECT_EQ(SendMessageA(endpoint, MR_MAX_VOLUME, 0, 0), 255);

        DWORD exitCode = 1234;
        if (exitCommand) {
            EXPECT_EQ(SendMessageA(endpoint, MR_EXIT_PLAYER, 0, 0), 1);
            EXPECT_TRUE(standIn.WaitForExit(20000, &exitCode));
        } else {
            exitCode = standIn.Stop(20000);
        }
        EXPECT_EQ(exitCode, 0u);
        EXPECT_EQ(standIn.Output(), "probe init 1: hwndParent " PLAYER_WINDOW_CLASS
                                    ", hDllInstance this module, thread the window's\n"
                                    "ready\n"
                                    "probe quit 1: thread of init\n"
                                    "probe unloaded: by FreeLibrary, after 1 quit\n");
        EXPECT_EQ(FindWindowA(ENDPOINT_CLASS_NAME, NULL), nullptr);
        EXPECT_EQ(FindWindowA(PLAYER_WINDOW_CLASS, NULL), nullptr);
    }
}

// Sent and posted requests and commands, straight to the player window and
// through the plug-in, which is loaded here from the default folder (the
// program's own). Each step waits for its last line, since a posted message
// may be handled after a later send.
TEST_F(StandInPlayer, LogShowsEveryRequestAndCommandAsItArrived)
{
    std::string playlist = AddFile("list.m3u", "#EXTINF:5,One\none.mp3\ntwo.mp3\n");
    BackgroundProcess standIn;
    ASSERT_TRUE(standIn.Start("standin-player.exe", "--log --playlist " + QuoteArgument(playlist)));
    ASSERT_TRUE(standIn.WaitForLine("ready")) << standIn.Output();
    HWND player = FindWindowA(PLAYER_WINDOW_CLASS, NULL);
    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    ASSERT_NE(player, nullptr);
    ASSERT_NE(endpoint, nullptr) << "the plug-in beside the program was not loaded";

    const struct {
        HWND window;
        bool post;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT answer;  // of a send
        std::vector<std::string> lines;
    } steps[] = {
        // clang-format off
        {player, false, WM_USER, 0, IPC_GETLISTLENGTH, 2, {"sent request 124(0) -> 2"}},
        {player, true, WM_USER, WPARAM(-666), IPC_SETVOLUME, 0,
         {"posted request 122(-666) -> 200"}},
        {player, false, WM_USER, 7, 999, 0, {"sent request 999(7) -> 0"}},
        {player, false, WM_COMMAND, WINAMP_BUTTON5, 0, 0, {"sent command 40048"}},
        {player, true, WM_COMMAND, WINAMP_BUTTON2, 0, 0, {"posted command 40045"}},
        {endpoint, false, MR_PL_CURRENT, 0, 0, 1, {"sent request 125(0) -> 1"}},
        {endpoint, false, MR_OPEN_FILES, 0, 0, 1,
         {"posted command 40029", "file dialog requested"}},
        // clang-format on
    };
    std::string expected = "ready\n";
    for (const auto& s : steps) {
        SCOPED_TRACE(s.lines.front());
        if (s.post) {
            EXPECT_TRUE(PostMessageA(s.window, s.message, s.wParam, s.lParam));
        } else {
            EXPECT_EQ(SendMessageA(s.window, s.message, s.wParam, s.lParam), s.answer);
        }
        EXPECT_TRUE(standIn.WaitForLine(s.lines.back())) << standIn.Output();
        for (const std::string& line : s.lines) expected += line + "\n";
    }
    EXPECT_EQ(standIn.Stop(20000), 0u);
    EXPECT_EQ(standIn.Output(), expected);
}

}  // namespace

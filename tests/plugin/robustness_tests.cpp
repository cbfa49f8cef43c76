// The plug-in under abuse: random message numbers and arguments, a hundred
// reloads in one process, several controllers at once, and a player window
// that is gone. Random cases come from one seed, printed with every failure;
// ZENTREL_FUZZ_SEED=<seed> repeats a run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testkit/child_process.h"
#include "support/loaded_plugin.h"

namespace {

// An unset or empty variable means the current time in seconds. The text is read as decimal up to
// the first character that is not a digit, so a value with no leading digits gives seed 0.
unsigned FuzzSeed()
{
    const char* fixed = std::getenv("ZENTREL_FUZZ_SEED");
    if (fixed != nullptr && *fixed != '\0') return std::strtoul(fixed, nullptr, 10);
    return static_cast<unsigned>(std::time(nullptr));
}

std::string SeedTrace(unsigned seed)
{
    // Written as the assignment itself, so that it can be copied from a failure into the
    // environment.
    return "ZENTREL_FUZZ_SEED=" + std::to_string(seed);
}

using Traffic = std::vector<ReceivedMessage>;

// The extended-file-info request carries the address of a record on the
// plug-in's stack; it is compared as 0.
Traffic WithoutRecordAddresses(Traffic received)
{
    // Works on the by-value copy, so the player's own list keeps the real address. Commands are
    // left alone even if their code is 290, since the two kinds of message number separately.
    for (ReceivedMessage& message : received) {
        if (!message.command && message.code == 290) message.argument = 0;
    }
    return received;
}

// Null and the empty string mean different things in the plan: null says the title must stay as it
// was, "" says the handler must have written an empty one.
const char* const kTitleUnchanged = nullptr;

// The unused parameter gives this the signature of the plan's traffic column, where it stands
// beside lambdas that do use wParam.
Traffic Nothing(WPARAM)
{
    return {};
}

// The order matters in the comparison: first the current position, then the file of that entry (0
// in the fixture), then the tag lookup, whose argument is compared as 0. The album art message
// makes the same three requests, though it answers 0.
Traffic TagRequests(WPARAM)
{
    return {SentRequest(125), SentRequest(211, 0), SentRequest(290)};
}

// The threshold messages and the plain rating message share this one request. With a rating of 3,
// the thresholds 1 to 3 answer 1 and the thresholds 4 and 5 answer 0.
Traffic RatingRequest(WPARAM)
{
    return {SentRequest(640)};
}

// Every message of the plan. `answer` and `traffic` are for the fixture's
// player as it starts (stopped, shuffle and repeat off, volume 200, entry 0
// current with rating 3 and length 754); traffic is given for any wParam.
// The last two columns are for a player whose window is gone.
struct PlanMessage {
    UINT message;
    LRESULT answer;
    // A function rather than a fixed list, because some requests depend on wParam. Seeking
    // multiplies by 1000 in 32 bits: 4294967 gives 4294967000, which still fits, while 4294968
    // wraps round to 704.
    Traffic (*traffic)(WPARAM wParam);
    // A send to a destroyed window returns 0, so the handlers work from zeros: volume, count and
    // rating answer 0 and the length text becomes "0:00". Messages with a fixed answer, such as
    // play, keep it.
    LRESULT answerWithoutPlayer;
    const char* titleWithoutPlayer;
};

// clang-format off
const PlanMessage kPlan[] = {
    {MR_PLAY_PAUSE,          1, [](WPARAM) { return Traffic{SentRequest(104), SentCommand(40045)}; },        1, kTitleUnchanged},
    {MR_PLAY,                1, [](WPARAM) { return Traffic{SentRequest(102)}; },                            1, kTitleUnchanged},
    {MR_PAUSE,               1, [](WPARAM) { return Traffic{SentCommand(40046)}; },                          1, kTitleUnchanged},
    {MR_STOP,                1, [](WPARAM) { return Traffic{SentCommand(40047)}; },                          1, kTitleUnchanged},
    {MR_NEXT,                1, [](WPARAM) { return Traffic{SentCommand(40048)}; },                          1, kTitleUnchanged},
    {MR_PREVIOUS,            1, [](WPARAM) { return Traffic{SentCommand(40044)}; },                          1, kTitleUnchanged},
    {MR_ACK_107,             1, Nothing,                                                                     1, kTitleUnchanged},
    {MR_EXIT_PLAYER,         1, [](WPARAM) { return Traffic{SentCommand(40001)}; },                          1, kTitleUnchanged},
    {MR_TOGGLE_SHUFFLE,      1, [](WPARAM) { return Traffic{SentRequest(250), SentRequest(252, 1)}; },       1, kTitleUnchanged},
    {MR_TOGGLE_REPEAT,       1, [](WPARAM) { return Traffic{SentRequest(251), SentRequest(253, 1)}; },       1, kTitleUnchanged},
    {MR_OPEN_FILES,          1, [](WPARAM) { return Traffic{PostedCommand(40029)}; },                        1, kTitleUnchanged},
    {MR_SET_VOLUME,          1, [](WPARAM w) { return Traffic{SentRequest(122, w)}; },                       1, kTitleUnchanged},
    {MR_SEEK_SECONDS,        1, [](WPARAM w) { return Traffic{SentRequest(106, DWORD(w) * 1000u)}; },        1, kTitleUnchanged},
    {MR_SET_RATING_0,        1, [](WPARAM) { return Traffic{SentRequest(639, 0)}; },                         1, kTitleUnchanged},
    {MR_SET_RATING_1,        1, [](WPARAM) { return Traffic{SentRequest(639, 1)}; },                         1, kTitleUnchanged},
    {MR_SET_RATING_2,        1, [](WPARAM) { return Traffic{SentRequest(639, 2)}; },                         1, kTitleUnchanged},
    {MR_SET_RATING_3,        1, [](WPARAM) { return Traffic{SentRequest(639, 3)}; },                         1, kTitleUnchanged},
    {MR_SET_RATING_4,        1, [](WPARAM) { return Traffic{SentRequest(639, 4)}; },                         1, kTitleUnchanged},
    {MR_SET_RATING_5,        1, [](WPARAM) { return Traffic{SentRequest(639, 5)}; },                         1, kTitleUnchanged},

    {MR_IS_PLAYING,          0, [](WPARAM) { return Traffic{SentRequest(104)}; },                            0, kTitleUnchanged},
    {MR_IS_SHUFFLE,          0, [](WPARAM) { return Traffic{SentRequest(250)}; },                            0, kTitleUnchanged},
    {MR_IS_REPEAT,           0, [](WPARAM) { return Traffic{SentRequest(251)}; },                            0, kTitleUnchanged},
    {MR_ZERO_203,            0, Nothing,                                                                     0, kTitleUnchanged},
    {MR_RATING_AT_LEAST_1,   1, RatingRequest,                                                               0, kTitleUnchanged},
    {MR_RATING_AT_LEAST_2,   1, RatingRequest,                                                               0, kTitleUnchanged},
    {MR_RATING_AT_LEAST_3,   1, RatingRequest,                                                               0, kTitleUnchanged},
    {MR_RATING_AT_LEAST_4,   0, RatingRequest,                                                               0, kTitleUnchanged},
    {MR_RATING_AT_LEAST_5,   0, RatingRequest,                                                               0, kTitleUnchanged},

    {MR_TEXT_NOW_PLAYING,    1, [](WPARAM) { return Traffic{SentRequest(125), SentRequest(212, 0)}; },       0, ""},
    {MR_TEXT_ALBUM,          1, TagRequests,                                                                 0, kTitleUnchanged},
    {MR_TEXT_ARTIST,         1, TagRequests,                                                                 0, kTitleUnchanged},
    {MR_TEXT_TITLE,          1, TagRequests,                                                                 0, kTitleUnchanged},
    {MR_TEXT_GENRE,          1, TagRequests,                                                                 0, kTitleUnchanged},
    {MR_TEXT_YEAR,           1, TagRequests,                                                                 0, kTitleUnchanged},
    {MR_TEXT_TRACK,          1, TagRequests,                                                                 0, kTitleUnchanged},
    {MR_TEXT_PLAYER_NAME,    1, Nothing,                                                                     1, "Winamp player"},
    {MR_TEXT_LENGTH,         1, [](WPARAM) { return Traffic{SentRequest(105, 1)}; },                         1, "0:00"},
    {MR_TEXT_ALBUM_ART,      0, TagRequests,                                                                 0, kTitleUnchanged},

    {MR_MAX_VOLUME,        255, Nothing,                                                                   255, kTitleUnchanged},
    {MR_LENGTH_SECONDS,    754, [](WPARAM) { return Traffic{SentRequest(105, 1)}; },                         0, kTitleUnchanged},
    {MR_VOLUME,            200, [](WPARAM) { return Traffic{SentRequest(122, WPARAM(-666))}; },              0, kTitleUnchanged},
    {MR_POSITION_SECONDS,    0, [](WPARAM) { return Traffic{SentRequest(105, 0)}; },                         0, kTitleUnchanged},
    {MR_ONE_500,             1, Nothing,                                                                     1, kTitleUnchanged},
    {MR_RATING,              3, RatingRequest,                                                               0, kTitleUnchanged},

    {MR_PL_ENTRY_TITLE,      0, [](WPARAM w) { return Traffic{SentRequest(212, w)}; },                       0, ""},
    {MR_PL_COUNT,            3, [](WPARAM) { return Traffic{SentRequest(124)}; },                            0, kTitleUnchanged},
    {MR_PL_CURRENT,          0, [](WPARAM) { return Traffic{SentRequest(125)}; },                            0, kTitleUnchanged},
    {MR_PL_PLAY_ENTRY,       0, [](WPARAM w) { return Traffic{SentRequest(121, w), SentCommand(40045)}; },   0, kTitleUnchanged},
};
// clang-format on

bool InPlan(UINT message)
{
    // Asks the table itself, so a message added to the plan is at once kept out of the random
    // numbers.
    for (const PlanMessage& row : kPlan) {
        if (row.message == message) return true;
    }
    return false;
}

class Robustness : public PluginTest {
  protected:
    void SetUp() override
    {
        // The base fixture must be set up first, since the lines below replace the playlist and a
        // setting of the player it prepares. The other fields of the sample entries stay, as the
        // plan's figures depend on them.
        PluginTest::SetUp();
        // The current entry's folder does not exist, so that the album art
        // answer does not depend on what lies in the prefix's C: drive.
        std::vector<PlaylistEntry> playlist = SamplePlaylist();
        playlist[0].file = "C:\\Zentrel robustness (no such folder)\\01 Harbour Lights.mp3";
        player.SetPlaylist(playlist);
        // The plan includes the exit message. If the player closed its window on it, the trials
        // after that one would have nobody to talk to.
        player.closeWindowOnExit = false;
    }
};

// Numbers below WM_USER are the window's own messages, whose default
// handling acts on its arguments (closes, reads and writes through LPARAM):
// they test the default procedure, not the plan.
UINT RandomNumberOutsideThePlan(std::mt19937& random)
{
    // Draws again until the number is outside the plan, because the first two ranges below also
    // contain plan numbers.
    for (;;) {
        UINT message = 0;
        switch (random() % 4) {
            case 0:  // among the groups and their neighbours
                message = WM_USER + random() % 1024;
                break;
            case 1:  // any private or registered message
                message = WM_USER + random() % (0x10000 - WM_USER);
                break;
            case 2:  // a plan number with high bits set: must not be taken for it
                // The high half is between 1 and 0xFFFF, so it is not zero while the low half is a
                // plan number. A handler that cut the message down to 16 bits would take it for
                // that plan message.
                message = kPlan[random() % (sizeof kPlan / sizeof kPlan[0])].message |
                          ((1 + random() % 0xFFFF) << 16);
                break;
            default:
                message = static_cast<UINT>(random());
                // This continue belongs to the for loop, not the switch, so a small number leads
                // to a wholly new draw, including the choice of case.
                if (message < 0x10000) continue;
                break;
        }
        if (!InPlan(message)) return message;
    }
}

TEST_F(Robustness, RandomNumbersOutsideThePlanGetTheDefaultAnswerAndReachNobody)
{
    const unsigned seed = FuzzSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 random(seed);
    SetWindowTextA(endpoint, "before");

    // Stops at the first failing message, so the log shows one culprit and not thousands of
    // repeats.
    for (int i = 0; i < 10000 && !HasFailure(); ++i) {
        UINT message = RandomNumberOutsideThePlan(random);
        WPARAM wParam = random();
        LPARAM lParam = static_cast<LPARAM>(random());
        // The expected answer comes from calling the default procedure with the same arguments,
        // which also covers numbers it does not answer with 0.
        EXPECT_EQ(Send(message, wParam, lParam), DefWindowProcA(endpoint, message, wParam, lParam))
            << "message " << message << " wParam " << wParam << " lParam " << lParam;
        EXPECT_EQ(Title(), "before") << "message " << message;
        // Indexing the first message is sound here because the failure text is evaluated only when
        // the list is not empty.
        EXPECT_TRUE(player.received.empty()) << "message " << message << ": " << player.received[0];
    }
    // A posted message would not have reached the player during the loop, so the queue is emptied
    // before the list is checked once more.
    PumpPostedMessages();
    EXPECT_TRUE(player.received.empty());
    EXPECT_EQ(EndpointWindowsOfThisProcess(), std::vector<HWND>{endpoint});
}

TEST_F(Robustness, RandomArgumentsOnThePlanReachThePlayerOnlyAsItsHandlerSays)
{
    const unsigned seed = FuzzSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 random(seed);
    // Ten values for the first ten trials; keep their count equal to the limit used below. 4294967
    // and 4294968 lie on either side of the 32-bit overflow when seeking, and -666 is the argument
    // the volume query itself sends with request 122.
    const WPARAM edges[] = {0,       1,          2,          3,          4294967,
                            4294968, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, WPARAM(-666)};
    // Taken before a message is sent, so it holds the starting state that the plan's answers
    // assume and an empty message list.
    const PlayerModel fresh = player;

    for (const PlanMessage& row : kPlan) {
        for (int trial = 0; trial < 40 && !HasFailure(); ++trial) {
            WPARAM wParam = trial < 10 ? edges[trial] : random();
            LPARAM lParam = static_cast<LPARAM>(random());
            // Earlier trials may have changed volume, shuffle, repeat or rating. Without this
            // reset, a second shuffle toggle would ask for 0 where the plan expects 1.
            player = fresh;
            LRESULT answer = Send(row.message, wParam, lParam);
            // The open-files command is posted, not sent. Left in the queue, it would be missing
            // from this trial's list and turn up in a later one.
            PumpPostedMessages();
            EXPECT_EQ(answer, row.answer)
                << "message " << row.message << " wParam " << wParam << " lParam " << lParam;
            EXPECT_EQ(WithoutRecordAddresses(player.received), row.traffic(wParam))
                << "message " << row.message << " wParam " << wParam << " lParam " << lParam;
        }
    }
    EXPECT_EQ(EndpointWindowsOfThisProcess(), std::vector<HWND>{endpoint});
}

TEST_F(Robustness, AVanishedPlayerWindowGetsEmptyAnswersAndNoCrash)
{
    // The record still holds the old handle afterwards, so the handlers go on sending to a window
    // that no longer exists.
    ASSERT_TRUE(DestroyWindow(playerWindow));
    ASSERT_FALSE(IsWindow(playerWindow));

    for (const PlanMessage& row : kPlan) {
        for (WPARAM wParam : {WPARAM(0), WPARAM(1), WPARAM(0xFFFFFFFF)}) {
            // Set again for each send, so that an untouched title can be told from one written by
            // the message before.
            SetWindowTextA(endpoint, "before");
            EXPECT_EQ(Send(row.message, wParam, 0), row.answerWithoutPlayer)
                << "message " << row.message << " wParam " << wParam;
            const char* title =
                row.titleWithoutPlayer != kTitleUnchanged ? row.titleWithoutPlayer : "before";
            EXPECT_EQ(Title(), title) << "message " << row.message << " wParam " << wParam;
        }
    }
    PumpPostedMessages();
    EXPECT_TRUE(player.received.empty());
    EXPECT_EQ(EndpointWindowsOfThisProcess(), std::vector<HWND>{endpoint});
}

// A loaded module's handle is its base address, where the DOS header lies; that header leads to
// the NT headers, which give the image size. The end is exclusive: base 0x10000000 with size
// 0x8000 covers addresses up to 0x10007FFF. The module must still be loaded, since its headers are
// read from memory.
bool AddressInModule(HMODULE module, const void* address)
{
    auto base = reinterpret_cast<const BYTE*>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    auto at = reinterpret_cast<const BYTE*>(address);
    return at >= base && at < base + nt->OptionalHeader.SizeOfImage;
}

// The player never reloads a plug-in in one process; a host that did meets
// the class that quit leaves registered under the module's instance, since
// FreeLibrary does not remove it. Loaded again at the same base, the module
// finds that class, whose procedure is the same code again; loaded at
// another base, it registers the class afresh. Either way the window's
// procedure must lie in the module loaded now.
TEST(PluginReload, AHundredCyclesOfLoadInitQuitUnloadEachWork)
{
    PlayerModel player;
    player.SetPlaylist(SamplePlaylist());
    HWND playerWindow = CreatePlayerWindow(GetModuleHandleA(NULL), &player);
    ASSERT_NE(playerWindow, nullptr);

    // Known once cycle 0 has loaded the module, which is in time for cycle 1, the first to reserve
    // that address.
    HMODULE preferredBase = NULL;
    for (int cycle = 0; cycle < 100 && !testing::Test::HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Every other cycle the module's usual place is taken, so that the
        // loader puts it elsewhere, as address space randomisation may.
        void* taken = cycle % 2 == 1
                          ? VirtualAlloc(preferredBase, 0x10000, MEM_RESERVE, PAGE_NOACCESS)
                          : nullptr;
        // Created after the reservation and inside the loop, so that the loader finds the place
        // taken and no state is carried over from the last cycle.
        LoadedPlugin plugin;
        ASSERT_TRUE(plugin.Load());
        if (cycle == 0) preferredBase = plugin.module;
        // The reservation can fail, and then nothing can be said about where the module went, so
        // the check is skipped.
        if (taken != nullptr) {
            EXPECT_NE(plugin.module, preferredBase) << "loaded where the place was taken";
        }
        ASSERT_EQ(plugin.Start(playerWindow), 0);
        std::vector<HWND> endpoints = EndpointWindowsOfThisProcess();
        ASSERT_EQ(endpoints.size(), 1u);
        // A class left by an earlier cycle could still point at code that has since been unloaded.
        // This is checked before the next message is sent through that procedure.
        EXPECT_TRUE(AddressInModule(plugin.module, reinterpret_cast<const void*>(GetWindowLongPtrA(
                                                       endpoints[0], GWLP_WNDPROC))))
            << "the window procedure lies outside the module loaded now";
        player.received.clear();
        EXPECT_EQ(SendMessageA(endpoints[0], MR_PL_COUNT, 0, 0), 3);
        EXPECT_EQ(player.received, Traffic{SentRequest(124)});

        // Quit comes before Unload because the window's procedure lies in the module; a window
        // that outlived it would call code that is gone.
        plugin.Quit();
        EXPECT_TRUE(EndpointWindowsOfThisProcess().empty());
        plugin.Unload();
        // If a reference to the module remained, the next load would return the same image and the
        // cycle would not be a real reload.
        EXPECT_EQ(GetModuleHandleA("gen_ZentrelRemoteWA.dll"), nullptr) << "still loaded";
        // Given back after the unload, so that the next even cycle can use the usual address
        // again. MEM_RELEASE requires a size of 0.
        if (taken != nullptr) VirtualFree(taken, 0, MEM_RELEASE);
    }
    DestroyWindow(playerWindow);
}

// The pair behind counting holds the wanted process id first and the running count second.
// Returning TRUE keeps the enumeration going to the last window.
BOOL CALLBACK CountWindowOfProcess(HWND window, LPARAM counting)
{
    auto* count = reinterpret_cast<std::pair<DWORD, int>*>(counting);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == count->first) ++count->second;
    return TRUE;
}

int TopLevelWindowsOf(DWORD processId)
{
    // A local is enough here, because EnumWindows returns after its last callback.
    std::pair<DWORD, int> count(processId, 0);
    EnumWindows(CountWindowOfProcess, reinterpret_cast<LPARAM>(&count));
    return count.second;
}

// The stand-in player with the plug-in, and four controller processes that
// send it number messages at the same time. Every answer is known from the
// playlist below, since no message here changes the player's state.
TEST(Soak, FourControllersAtOnceGetEveryAnswerRight)
{
    const unsigned seed = FuzzSeed();
    SCOPED_TRACE(SeedTrace(seed));

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id in the name keeps two runs at the same time from sharing a file.
    std::string playlist =
        std::string(temp) + "zentrel-soak-" + std::to_string(GetCurrentProcessId()) + ".m3u";
    std::ofstream(playlist) << "#EXTINF:754,Soak - One\n#EXTRATING:3\nC:\\Soak\\01 One.mp3\n"
                               "#EXTINF:245,Soak - Two\nC:\\Soak\\02 Two.mp3\n";
    std::string pluginFolder = ProgramFolder();
    // Drops the last character of the folder before it is quoted, so the folder must not be an
    // empty string.
    pluginFolder.pop_back();

    BackgroundProcess standIn;
    ASSERT_TRUE(standIn.Start("standin-player.exe", "--plugins " + QuoteArgument(pluginFolder) +
                                                        " --playlist " + QuoteArgument(playlist)));
    ASSERT_TRUE(standIn.WaitForLine("ready")) << standIn.Output();
    DeleteFileA(playlist.c_str());
    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    ASSERT_NE(endpoint, nullptr);
    DWORD owner = 0;
    GetWindowThreadProcessId(endpoint, &owner);
    ASSERT_EQ(owner, standIn.ProcessId());
    const int windowsBefore = TopLevelWindowsOf(owner);

    const struct {
        UINT message;
        int answer;
    } known[] = {
        {MR_MAX_VOLUME, 255},     {MR_ACK_107, 1},           {MR_ZERO_203, 0},
        {MR_ONE_500, 1},          {MR_PL_COUNT, 2},          {MR_PL_CURRENT, 0},
        {MR_LENGTH_SECONDS, 754}, {MR_POSITION_SECONDS, 0},  {MR_VOLUME, 200},
        {MR_IS_PLAYING, 0},       {MR_IS_SHUFFLE, 0},        {MR_IS_REPEAT, 0},
        {MR_RATING, 3},           {MR_RATING_AT_LEAST_3, 1}, {MR_RATING_AT_LEAST_4, 0},
    };
    std::string expectations;
    for (const auto& k : known) {
        // Builds one " message=answer" argument per row. The leading space also separates the
        // first of them from the seed in the command line.
        expectations += " " + std::to_string(k.message) + "=" + std::to_string(k.answer);
    }
    BackgroundProcess clients[4];
    for (unsigned i = 0; i < 4; ++i) {
        // Seeds that differ by one give the four clients different random sequences, while one
        // printed seed still repeats them all.
        ASSERT_TRUE(clients[i].Start("soak_client.exe",
                                     "25000 " + std::to_string(seed + i) + expectations));
    }
    // While they run, the stand-in must keep answering a fifth controller.
    HANDLE running[4];
    // WaitForMultipleObjects wants the handles side by side in one array.
    for (unsigned i = 0; i < 4; ++i) running[i] = clients[i].Process();
    const DWORD start = GetTickCount();
    int probes = 0;
    int unanswered = 0;
    while (WaitForMultipleObjects(4, running, TRUE, 100) == WAIT_TIMEOUT) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
        // is 0x200, or 512 ms. The limit is 100 seconds.
        ASSERT_LT(GetTickCount() - start, 100000u) << "the controllers did not finish";
        DWORD_PTR answer = 0;
        ++probes;
        bool answered = SendMessageTimeoutA(endpoint, MR_MAX_VOLUME, 0, 0, SMTO_ABORTIFHUNG, 5000,
                                            &answer) != 0;
        if (!answered || answer != 255) ++unanswered;
    }
    EXPECT_EQ(unanswered, 0) << "of " << probes << " sends while the controllers ran";
    for (BackgroundProcess& client : clients) {
        DWORD exitCode = 0;
        ASSERT_TRUE(client.WaitForExit(5000, &exitCode));
        // The client's output goes into the failure text, since its answers are checked in another
        // process.
        EXPECT_EQ(exitCode, 0u) << client.Output();
    }

    EXPECT_EQ(TopLevelWindowsOf(owner), windowsBefore);
    EXPECT_EQ(standIn.Stop(), 0u);
}

}  // namespace

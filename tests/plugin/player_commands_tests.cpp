// The commands a controller gives the player: what reaches the player, in
// which order, form and argument, for each message and each player answer
// that matters; the answer 1; and the file dialog command, posted after the
// foreground activation so that the controller has its answer first, also
// when the controller is another process.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testkit/child_process.h"
#include "support/loaded_plugin.h"

namespace {

using PlayerCommands = PluginTest;
using Sequence = std::vector<ReceivedMessage>;

TEST_F(PlayerCommands, CommandsWithoutArgumentSendTheirOneStep)
{
    player.closeWindowOnExit = false;
    const struct {
        UINT message;
        ReceivedMessage step;
    } cases[] = {
        {MR_PLAY, SentRequest(IPC_STARTPLAY, 0)},
        {MR_PAUSE, SentCommand(WINAMP_BUTTON3)},
        {MR_STOP, SentCommand(WINAMP_BUTTON4)},
        {MR_NEXT, SentCommand(WINAMP_BUTTON5)},
        {MR_PREVIOUS, SentCommand(WINAMP_BUTTON1)},
        {MR_EXIT_PLAYER, SentCommand(WINAMP_EXIT)},
        {MR_SET_RATING_0, SentRequest(IPC_SETRATING, 0)},
        {MR_SET_RATING_1, SentRequest(IPC_SETRATING, 1)},
        {MR_SET_RATING_2, SentRequest(IPC_SETRATING, 2)},
        {MR_SET_RATING_3, SentRequest(IPC_SETRATING, 3)},
        {MR_SET_RATING_4, SentRequest(IPC_SETRATING, 4)},
        {MR_SET_RATING_5, SentRequest(IPC_SETRATING, 5)},
    };
    for (const auto& c : cases) {
        for (WPARAM wParam : {WPARAM(0), WPARAM(7), WPARAM(0xFFFFFFFF)}) {
            player.received.clear();
            EXPECT_EQ(Send(c.message, wParam), 1) << c.message << " wParam " << wParam;
            PumpPostedMessages();
            EXPECT_EQ(player.received, Sequence{c.step}) << c.message << " wParam " << wParam;
        }
    }
}

TEST_F(PlayerCommands, VolumeGoesOnUnchangedAndSeekInMilliseconds)
{
    const struct {
        UINT message;
        WPARAM wParam;
        ReceivedMessage step;
    } cases[] = {
        {MR_SET_VOLUME, 0, SentRequest(IPC_SETVOLUME, 0)},
        {MR_SET_VOLUME, 255, SentRequest(IPC_SETVOLUME, 255)},
        {MR_SET_VOLUME, 300, SentRequest(IPC_SETVOLUME, 300)},  // not clamped
        {MR_SET_VOLUME, WPARAM(-666), SentRequest(IPC_SETVOLUME, WPARAM(-666))},
        {MR_SET_VOLUME, 0xFFFFFFFF, SentRequest(IPC_SETVOLUME, 0xFFFFFFFF)},
        {MR_SEEK_SECONDS, 0, SentRequest(IPC_JUMPTOTIME, 0)},
        {MR_SEEK_SECONDS, 1, SentRequest(IPC_JUMPTOTIME, 1000)},
        {MR_SEEK_SECONDS, 75, SentRequest(IPC_JUMPTOTIME, 75000)},
        // Above the signed range, still exact.
        {MR_SEEK_SECONDS, 4294967, SentRequest(IPC_JUMPTOTIME, 4294967000u)},
        // The product no longer fits in 32 bits: its low 32 bits go.
        {MR_SEEK_SECONDS, 4294968, SentRequest(IPC_JUMPTOTIME, 704)},
        {MR_SEEK_SECONDS, 0xFFFFFFFF, SentRequest(IPC_JUMPTOTIME, 0xFFFFFC18)},
    };
    for (const auto& c : cases) {
        player.received.clear();
        EXPECT_EQ(Send(c.message, c.wParam), 1) << c.message << " wParam " << c.wParam;
        EXPECT_EQ(player.received, Sequence{c.step}) << c.message << " wParam " << c.wParam;
    }
}

// The player's first answer chooses the second step; exactly two steps go
// to the player whatever it answers.
TEST_F(PlayerCommands, PlayPauseAndTogglesChooseByThePlayersAnswer)
{
    const struct {
        UINT message;
        int asked;
        LRESULT answer;
        ReceivedMessage second;
    } cases[] = {
        {MR_PLAY_PAUSE, IPC_ISPLAYING, 1, SentCommand(WINAMP_BUTTON3)},  // playing
        {MR_PLAY_PAUSE, IPC_ISPLAYING, 3, SentCommand(WINAMP_BUTTON3)},  // paused
        {MR_PLAY_PAUSE, IPC_ISPLAYING, 0, SentCommand(WINAMP_BUTTON2)},  // stopped
        {MR_PLAY_PAUSE, IPC_ISPLAYING, 2, SentCommand(WINAMP_BUTTON2)},
        {MR_PLAY_PAUSE, IPC_ISPLAYING, 17, SentCommand(WINAMP_BUTTON2)},
        {MR_PLAY_PAUSE, IPC_ISPLAYING, -1, SentCommand(WINAMP_BUTTON2)},
        {MR_TOGGLE_SHUFFLE, IPC_GET_SHUFFLE, 0, SentRequest(IPC_SET_SHUFFLE, 1)},
        {MR_TOGGLE_SHUFFLE, IPC_GET_SHUFFLE, 1, SentRequest(IPC_SET_SHUFFLE, 0)},
        {MR_TOGGLE_SHUFFLE, IPC_GET_SHUFFLE, 2, SentRequest(IPC_SET_SHUFFLE, 0)},
        {MR_TOGGLE_SHUFFLE, IPC_GET_SHUFFLE, -1, SentRequest(IPC_SET_SHUFFLE, 0)},
        {MR_TOGGLE_REPEAT, IPC_GET_REPEAT, 0, SentRequest(IPC_SET_REPEAT, 1)},
        {MR_TOGGLE_REPEAT, IPC_GET_REPEAT, 1, SentRequest(IPC_SET_REPEAT, 0)},
        {MR_TOGGLE_REPEAT, IPC_GET_REPEAT, 2, SentRequest(IPC_SET_REPEAT, 0)},
        {MR_TOGGLE_REPEAT, IPC_GET_REPEAT, -1, SentRequest(IPC_SET_REPEAT, 0)},
    };
    for (const auto& c : cases) {
        player.answerOverride = nullptr;
        ForceAnswer(c.asked, c.answer);
        player.received.clear();
        EXPECT_EQ(Send(c.message), 1) << c.message << " answer " << c.answer;
        PumpPostedMessages();
        EXPECT_EQ(player.received, (Sequence{SentRequest(c.asked, 0), c.second}))
            << c.message << " answer " << c.answer;
    }
}

struct ModelState {
    PlayState state;
    int index;
    int positionMs;
    int rating;  // of the current entry
    int volume;
    bool shuffle;
    bool repeat;
};

std::string Describe(const ModelState& s)
{
    const char* states[] = {"stopped", "playing", "paused"};
    return std::string(states[static_cast<int>(s.state)]) + " entry " + std::to_string(s.index) +
           " at " + std::to_string(s.positionMs) + " ms, rating " + std::to_string(s.rating) +
           ", volume " + std::to_string(s.volume) + ", shuffle " + (s.shuffle ? "on" : "off") +
           ", repeat " + (s.repeat ? "on" : "off");
}

ModelState StateOf(const PlayerModel& player)
{
    const PlaylistEntry& current = player.Playlist()[player.CurrentIndex()];
    return {player.State(),  player.CurrentIndex(), player.PositionMs(), current.rating,
            player.Volume(), player.Shuffle(),      player.Repeat()};
}

// What the stand-in player does with the commands, through the plug-in.
TEST_F(PlayerCommands, TheStandInPlayerCarriesThemOut)
{
    DWORD now = 100000;
    player.clock = [&now] { return now; };
    const PlayState stopped = PlayState::Stopped, playing = PlayState::Playing,
                    paused = PlayState::Paused;
    const struct {
        DWORD elapsedMs;  // before the message
        UINT message;
        WPARAM wParam;
        ModelState after;
    } steps[] = {
        {0, MR_PLAY, 0, {playing, 0, 0, 3, 200, false, false}},
        {1500, MR_PLAY_PAUSE, 0, {paused, 0, 1500, 3, 200, false, false}},
        {1000, MR_PLAY_PAUSE, 0, {playing, 0, 1500, 3, 200, false, false}},
        {0, MR_SEEK_SECONDS, 75, {playing, 0, 75000, 3, 200, false, false}},
        {200, MR_PAUSE, 0, {paused, 0, 75200, 3, 200, false, false}},
        {0, MR_PAUSE, 0, {playing, 0, 75200, 3, 200, false, false}},  // resumes
        {0, MR_NEXT, 0, {playing, 1, 0, 0, 200, false, false}},
        {0, MR_SET_RATING_4, 0, {playing, 1, 0, 4, 200, false, false}},
        {0, MR_PREVIOUS, 0, {playing, 0, 0, 3, 200, false, false}},  // each entry its own
        {0, MR_NEXT, 0, {playing, 1, 0, 4, 200, false, false}},
        {500, MR_STOP, 0, {stopped, 1, 0, 4, 200, false, false}},
        {0, MR_PLAY_PAUSE, 0, {playing, 1, 0, 4, 200, false, false}},  // starts play
        {0, MR_TOGGLE_SHUFFLE, 0, {playing, 1, 0, 4, 200, true, false}},
        {0, MR_TOGGLE_REPEAT, 0, {playing, 1, 0, 4, 200, true, true}},
        {0, MR_TOGGLE_SHUFFLE, 0, {playing, 1, 0, 4, 200, false, true}},
        {0, MR_SET_VOLUME, 90, {playing, 1, 0, 4, 90, false, true}},
        {0, MR_SET_VOLUME, WPARAM(-666), {playing, 1, 0, 4, 90, false, true}},  // the query form
    };
    for (const auto& s : steps) {
        now += s.elapsedMs;
        EXPECT_EQ(Send(s.message, s.wParam), 1) << s.message;
        EXPECT_EQ(Describe(StateOf(player)), Describe(s.after)) << "after " << s.message;
    }

    EXPECT_EQ(Send(MR_OPEN_FILES), 1);
    PumpPostedMessages();
    EXPECT_EQ(player.FileDialogRequests(), 1);

    // The real player closes its window on this command; the plug-in only
    // answers, and the endpoint window stays until quit.
    EXPECT_EQ(Send(MR_EXIT_PLAYER), 1);
    EXPECT_TRUE(player.ExitRequested());
    EXPECT_FALSE(IsWindow(playerWindow));
    EXPECT_TRUE(IsWindow(endpoint));
}

// ---------------------------------------------------------------- open files

// Waits for an object while this thread answers the messages that other
// threads send it, but leaves what was posted to it in its queue. False on
// timeout.
bool WaitTakingSentMessages(HANDLE object, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(1, &object, FALSE, 100, QS_SENDMESSAGE);
        if (woken == WAIT_OBJECT_0) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        MSG message;
        PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void RegisterHolderClass()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "CommandsTestForeground";
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
}

// A window of the calling thread made the foreground window. It stays
// hidden: Wine lets a hidden window hold the foreground, and taking a shown
// window off the screen costs two seconds here without a window manager.
HWND CreateForegroundWindow()
{
    RegisterHolderClass();
    HWND window = CreateWindowExA(0, "CommandsTestForeground", "in front", WS_POPUP, 10, 10, 200,
                                  100, NULL, NULL, GetModuleHandleA(NULL), NULL);
    SetForegroundWindow(window);
    return window;
}

// The foreground reaches the window station with a delay.
bool ForegroundBecomes(HWND expected)
{
    for (int i = 0; i < 200 && GetForegroundWindow() != expected; ++i) Sleep(10);
    return GetForegroundWindow() == expected;
}

// A foreground window on a thread of its own, which serves its messages
// until the object goes; then the window is destroyed with its thread.
class ForegroundOnOtherThread {
  public:
    ForegroundOnOtherThread()
    {
        ready_ = CreateEventA(NULL, TRUE, FALSE, NULL);
        stop_ = CreateEventA(NULL, TRUE, FALSE, NULL);
        thread_ = CreateThread(NULL, 0, Run, this, 0, &threadId_);
        WaitForSingleObject(ready_, 10000);
    }
    ForegroundOnOtherThread(const ForegroundOnOtherThread&) = delete;
    ForegroundOnOtherThread& operator=(const ForegroundOnOtherThread&) = delete;
    ~ForegroundOnOtherThread()
    {
        SetEvent(stop_);
        WaitTakingSentMessages(thread_, 10000);
        CloseHandle(thread_);
        CloseHandle(stop_);
        CloseHandle(ready_);
    }

    HWND window = NULL;
    DWORD ThreadId() const
    {
        return threadId_;
    }

  private:
    static DWORD WINAPI Run(void* parameter)
    {
        ForegroundOnOtherThread* self = static_cast<ForegroundOnOtherThread*>(parameter);
        self->window = CreateForegroundWindow();
        SetEvent(self->ready_);
        while (MsgWaitForMultipleObjects(1, &self->stop_, FALSE, INFINITE, QS_ALLINPUT) !=
               WAIT_OBJECT_0) {
            MSG message;
            while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        }
        DestroyWindow(self->window);
        return 0;
    }

    HANDLE ready_ = NULL;
    HANDLE stop_ = NULL;
    HANDLE thread_ = NULL;
    DWORD threadId_ = 0;
};

// Without a window manager (Wine here) the desktop is left with no
// foreground window once the one that had it is gone.
void LeaveNoForegroundWindow()
{
    {
        ForegroundOnOtherThread gone;
    }
    ASSERT_TRUE(ForegroundBecomes(NULL)) << "precondition: no foreground window";
}

// What the player's window sees while it is activated: whether the thread
// that held the foreground shares its input with ours at that moment.
struct ActivationWatch {
    WNDPROC original = nullptr;
    DWORD holderThread = 0;
    bool activated = false;
    bool inputShared = false;
} g_watch;

LRESULT CALLBACK WatchActivation(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) {
        GUITHREADINFO holder = {};
        holder.cbSize = sizeof(holder);
        g_watch.activated = true;
        g_watch.inputShared = g_watch.holderThread != 0 &&
                              GetGUIThreadInfo(g_watch.holderThread, &holder) &&
                              holder.hwndActive == window;
    }
    return CallWindowProcA(g_watch.original, window, message, wParam, lParam);
}

enum class Holder { Nobody, ThisThread, OtherThread };
enum class Afterwards { PlayerInFront, HolderLostIt, HolderKeepsIt };

// The steps show in their effects: the player's window is activated while
// the foreground thread's input is joined to ours, the two are separate
// again afterwards, the player's window comes to the front where nothing
// stands in its way, and the command is posted whoever had the foreground.
// Under Wine the detach leaves no foreground window when another thread had
// it, so that case checks only that the holder lost it.
TEST_F(PlayerCommands, OpenFilesActivatesThePlayerAndPostsTheCommand)
{
    const struct {
        const char* name;
        Holder holder;
        bool playerInRecord;
        Afterwards front;
    } cases[] = {
        {"no foreground window", Holder::Nobody, true, Afterwards::PlayerInFront},
        {"a window of this thread in front", Holder::ThisThread, true, Afterwards::PlayerInFront},
        {"a window of another thread in front", Holder::OtherThread, true,
         Afterwards::HolderLostIt},
        {"no player window in the record", Holder::OtherThread, false, Afterwards::HolderKeepsIt},
    };
    g_watch.original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(playerWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WatchActivation)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HWND holder = NULL;
        HWND ownWindow = NULL;
        std::unique_ptr<ForegroundOnOtherThread> other;
        if (c.holder == Holder::Nobody) {
            ASSERT_NO_FATAL_FAILURE(LeaveNoForegroundWindow());
        } else if (c.holder == Holder::ThisThread) {
            holder = ownWindow = CreateForegroundWindow();
        } else {
            other.reset(new ForegroundOnOtherThread);
            holder = other->window;
        }
        ASSERT_TRUE(ForegroundBecomes(holder)) << "precondition: the holder is in front";

        plugin.record->hwndParent = c.playerInRecord ? playerWindow : NULL;
        g_watch.holderThread = other ? other->ThreadId() : 0;
        g_watch.activated = g_watch.inputShared = false;
        player.received.clear();
        int dialogsBefore = player.FileDialogRequests();
        EXPECT_EQ(Send(MR_OPEN_FILES), 1);
        EXPECT_TRUE(player.received.empty()) << "handled before the answer";

        switch (c.front) {
            case Afterwards::PlayerInFront:
                EXPECT_TRUE(ForegroundBecomes(playerWindow));
                break;
            case Afterwards::HolderLostIt:
                EXPECT_NE(GetForegroundWindow(), holder);
                break;
            case Afterwards::HolderKeepsIt:
                EXPECT_EQ(GetForegroundWindow(), holder);
                break;
        }
        EXPECT_EQ(g_watch.activated, c.playerInRecord);
        if (other) {
            EXPECT_EQ(g_watch.inputShared, c.playerInRecord) << "the threads' input was not joined";
            EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), other->ThreadId(), FALSE))
                << "the threads' input was left attached";
        }

        if (!c.playerInRecord) {
            // The post goes to the handle as the record holds it; a null
            // handle makes it a message of this thread, which no window sees.
            MSG posted;
            ASSERT_TRUE(PeekMessageA(&posted, NULL, WM_COMMAND, WM_COMMAND, PM_REMOVE));
            EXPECT_EQ(posted.hwnd, nullptr);
            EXPECT_EQ(posted.wParam, WPARAM(WINAMP_FILE_PLAY));
        }
        PumpPostedMessages();
        Sequence expected;
        if (c.playerInRecord) expected.push_back(PostedCommand(WINAMP_FILE_PLAY));
        EXPECT_EQ(player.received, expected);
        EXPECT_EQ(player.FileDialogRequests() - dialogsBefore, c.playerInRecord ? 1 : 0);

        plugin.record->hwndParent = playerWindow;
        other.reset();
        if (ownWindow != NULL) DestroyWindow(ownWindow);
    }
}

// The controller in another process, with no foreground window at all:
// while it waits for its answer, this thread (the player's) takes in only
// sent messages, so the endpoint window answers while anything posted stays
// queued. Had the command been sent, the player would have handled it
// before the controller got its answer.
TEST_F(PlayerCommands, AnotherProcessHasTheOpenFilesAnswerBeforeThePlayerActs)
{
    ASSERT_NO_FATAL_FAILURE(LeaveNoForegroundWindow());

    BackgroundProcess controller;
    ASSERT_TRUE(controller.Start("remote_send.exe", std::to_string(MR_OPEN_FILES)));
    ASSERT_TRUE(WaitTakingSentMessages(controller.Process(), 20000))
        << "the controller did not end";
    DWORD exitCode = 1;
    ASSERT_TRUE(controller.WaitForExit(0, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(controller.Output(), "1\n");

    EXPECT_EQ(player.FileDialogRequests(), 0);
    EXPECT_TRUE(player.received.empty());
    PumpPostedMessages();
    EXPECT_EQ(player.received, Sequence{PostedCommand(WINAMP_FILE_PLAY)});
    EXPECT_EQ(player.FileDialogRequests(), 1);
}

}  // namespace

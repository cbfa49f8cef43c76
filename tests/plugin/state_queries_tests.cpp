// The queries a controller reads the player's state with: the one request
// each sends, and how the answer becomes the result (signed, truncated,
// clamped or passed on). Also what both the command and the query messages
// share: a title reply survives them, and a player window that no longer
// exists leaves every query at 0 and every command at 1.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/loaded_plugin.h"

namespace {

using StateQueries = PluginTest;
using Sequence = std::vector<ReceivedMessage>;

// One row sends `message` to the plug-in while the player is made to give `answer` to request
// `code`. The row holds if the player saw exactly `code` with `argument` and the sender got
// `result`.
struct QueryCase {
    UINT message;
    int code;
    // Tells apart two queries that share a code: with IPC_GETOUTPUTTIME, 1 asks for the length and
    // 0 for the position.
    WPARAM argument;
    LRESULT answer;  // forced
    LRESULT result;
};

std::vector<QueryCase> QueryCases()
{
    // The volume is read through the same code that sets it, and only this argument makes the
    // request a query. The rows therefore check the argument as well as the code.
    const WPARAM volumeQuery = static_cast<WPARAM>(IPC_VOLUME_QUERY);
    std::vector<QueryCase> cases = {
        {MR_IS_PLAYING, IPC_ISPLAYING, 0, 1, 1},
        {MR_IS_PLAYING, IPC_ISPLAYING, 0, 3, 0},  // paused is not playing
        {MR_IS_PLAYING, IPC_ISPLAYING, 0, 0, 0},
        {MR_IS_PLAYING, IPC_ISPLAYING, 0, 2, 0},
        {MR_IS_PLAYING, IPC_ISPLAYING, 0, -1, 0},
        {MR_IS_SHUFFLE, IPC_GET_SHUFFLE, 0, 0, 0},
        {MR_IS_SHUFFLE, IPC_GET_SHUFFLE, 0, 1, 1},
        {MR_IS_SHUFFLE, IPC_GET_SHUFFLE, 0, 2, 2},  // not reduced to 1
        {MR_IS_SHUFFLE, IPC_GET_SHUFFLE, 0, -1, -1},
        {MR_IS_REPEAT, IPC_GET_REPEAT, 0, 0, 0},
        {MR_IS_REPEAT, IPC_GET_REPEAT, 0, 1, 1},
        {MR_IS_REPEAT, IPC_GET_REPEAT, 0, 7, 7},
        {MR_LENGTH_SECONDS, IPC_GETOUTPUTTIME, 1, -1, 0},
        {MR_LENGTH_SECONDS, IPC_GETOUTPUTTIME, 1, INT_MIN, 0},
        {MR_LENGTH_SECONDS, IPC_GETOUTPUTTIME, 1, 0, 0},
        {MR_LENGTH_SECONDS, IPC_GETOUTPUTTIME, 1, 245, 245},  // seconds already
        {MR_LENGTH_SECONDS, IPC_GETOUTPUTTIME, 1, INT_MAX, INT_MAX},
        {MR_POSITION_SECONDS, IPC_GETOUTPUTTIME, 0, 999, 0},
        {MR_POSITION_SECONDS, IPC_GETOUTPUTTIME, 0, 1000, 1},
        {MR_POSITION_SECONDS, IPC_GETOUTPUTTIME, 0, 1999, 1},
        {MR_POSITION_SECONDS, IPC_GETOUTPUTTIME, 0, -1, 0},
        {MR_POSITION_SECONDS, IPC_GETOUTPUTTIME, 0, -999, 0},
        {MR_POSITION_SECONDS, IPC_GETOUTPUTTIME, 0, -1500, -1},  // toward zero
        {MR_POSITION_SECONDS, IPC_GETOUTPUTTIME, 0, INT_MIN, -2147483},
        {MR_POSITION_SECONDS, IPC_GETOUTPUTTIME, 0, INT_MAX, 2147483},
        {MR_VOLUME, IPC_SETVOLUME, volumeQuery, 128, 128},
        {MR_VOLUME, IPC_SETVOLUME, volumeQuery, 0, 0},
        {MR_VOLUME, IPC_SETVOLUME, volumeQuery, -1, -1},
    };
    // The whole rating and its five thresholds, compared as signed numbers.
    for (LRESULT rating : {-1L, 0L, 3L, 5L, 6L, long(INT_MIN)}) {
        // The plain rating is passed on as it is, even outside 0 to 5: 6 stays 6 and -1 stays -1.
        cases.push_back({MR_RATING, IPC_GETRATING, 0, rating, rating});
        for (int threshold = 1; threshold <= 5; ++threshold) {
            // The five threshold messages must have consecutive numbers for this sum to name them.
            // With rating 3, thresholds 1 to 3 expect 1, and 4 and 5 expect 0. With rating -1 all
            // five expect 0, where an unsigned comparison would give 1.
            cases.push_back({UINT(MR_RATING_AT_LEAST_1 + threshold - 1), IPC_GETRATING, 0, rating,
                             rating >= threshold ? 1 : 0});
        }
    }
    return cases;
}

TEST_F(StateQueries, EachSendsOneRequestAndReducesTheAnswer)
{
    for (const QueryCase& c : QueryCases()) {
        // Keeps the forced answer of the row before from carrying over into this one.
        player.answerOverride = nullptr;
        ForceAnswer(c.code, c.answer);
        // The message's own arguments change nothing.
        for (WPARAM wParam : {WPARAM(0), WPARAM(50), WPARAM(0xFFFFFFFF)}) {
            player.received.clear();
            EXPECT_EQ(Send(c.message, wParam), c.result)
                << c.message << " answer " << c.answer << " wParam " << wParam;
            // Delivers anything that was posted instead of sent, so a stray posted message would
            // show up in the comparison below.
            PumpPostedMessages();
            EXPECT_EQ(player.received, Sequence{SentRequest(c.code, c.argument)})
                << c.message << " answer " << c.answer << " wParam " << wParam;
        }
    }
}

// The stand-in player's own answers, each state set in the model directly.
TEST_F(StateQueries, TheStandInPlayerAnswersThem)
{
    // The model reads its time from this variable, so the playing position moves only when a row
    // adds to it, and never with the speed of the machine.
    DWORD now = 100000;
    player.clock = [&now] { return now; };
    // These two call the model directly, past the plug-in, so a fault in the plug-in's commands
    // cannot spoil the states its queries are checked against.
    auto command = [this](int id) { player.HandleCommand(id); };
    auto request = [this](int code, WPARAM argument) { player.HandleRequest(argument, code); };

    const struct {
        const char* state;
        // Rows build on each other and cannot be reordered or run alone: volume 90, once set, is
        // expected in every later row.
        std::function<void()> reach;  // from the state of the row before
        LRESULT playing, shuffle, repeat, volume, length, position, rating;
        const char* thresholds;  // MR_RATING_AT_LEAST_1 to _5
    } rows[] = {
        {"stopped at the start", [] {}, 0, 0, 0, 200, 754, 0, 3, "11100"},
        {"playing 2.5 s in",
         [&] {
             // Starts at 100000 ms and moves on by 2500 ms, so the position is 2 whole seconds.
             // The paused row after it still expects 2.
             command(WINAMP_BUTTON2);
             now += 2500;
         },
         1, 0, 0, 200, 754, 2, 3, "11100"},
        {"paused", [&] { command(WINAMP_BUTTON3); }, 0, 0, 0, 200, 754, 2, 3, "11100"},
        {"shuffle, repeat, volume 90",
         [&] {
             request(IPC_SET_SHUFFLE, 1);
             request(IPC_SET_REPEAT, 1);
             request(IPC_SETVOLUME, 90);
         },
         0, 1, 1, 90, 754, 2, 3, "11100"},
        {"rated 5", [&] { request(IPC_SETRATING, 5); }, 0, 1, 1, 90, 754, 2, 5, "11111"},
        {"next entry, playing",
         [&] {
             // The player is still paused after moving on, so WINAMP_BUTTON3, which paused it
             // earlier, now resumes it. Position and rating are those of the new entry, while
             // shuffle, repeat and volume stay.
             command(WINAMP_BUTTON5);
             command(WINAMP_BUTTON3);
         },
         1, 1, 1, 90, 245, 0, 0, "00000"},
        {"last entry, without a length", [&] { command(WINAMP_BUTTON5); }, 1, 1, 1, 90, 0, 0, 0,
         "00000"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state);
        r.reach();
        // Must come after the row's own setup, so that the count at the end covers the queries
        // alone.
        player.received.clear();
        // MR_VOLUME's WPARAM sets nothing; the volume column shows it.
        EXPECT_EQ(Send(MR_VOLUME, 50), r.volume);
        EXPECT_EQ(Send(MR_IS_PLAYING), r.playing);
        EXPECT_EQ(Send(MR_IS_SHUFFLE), r.shuffle);
        EXPECT_EQ(Send(MR_IS_REPEAT), r.repeat);
        EXPECT_EQ(Send(MR_LENGTH_SECONDS), r.length);
        EXPECT_EQ(Send(MR_POSITION_SECONDS), r.position);
        EXPECT_EQ(Send(MR_RATING), r.rating);
        std::string thresholds;
        // Joins the five answers into one string, so rating 3 gives "11100" and a failure shows
        // the whole pattern at once.
        for (UINT m = MR_RATING_AT_LEAST_1; m <= MR_RATING_AT_LEAST_5; ++m) {
            thresholds += std::to_string(Send(m));
        }
        EXPECT_EQ(thresholds, r.thresholds);
        // Asks the model itself, as a volume changed to the 50 sent above would not show in an
        // answer read before the change.
        EXPECT_EQ(player.Volume(), r.volume);
        // Seven single queries and five thresholds make 12; a query that asked twice, or answered
        // from a stored value, would break the count.
        EXPECT_EQ(player.received.size(), 12u) << "one request per query";
    }
}

// ---------------------------------------------------------------- both groups

const UINT kCommandMessages[] = {
    MR_PLAY_PAUSE,   MR_PLAY,         MR_PAUSE,          MR_STOP,          MR_NEXT,
    MR_PREVIOUS,     MR_EXIT_PLAYER,  MR_TOGGLE_SHUFFLE, MR_TOGGLE_REPEAT, MR_OPEN_FILES,
    MR_SET_VOLUME,   MR_SEEK_SECONDS, MR_SET_RATING_0,   MR_SET_RATING_1,  MR_SET_RATING_2,
    MR_SET_RATING_3, MR_SET_RATING_4, MR_SET_RATING_5,
};

const UINT kQueryMessages[] = {
    MR_IS_PLAYING,        MR_IS_SHUFFLE,
    MR_IS_REPEAT,         MR_RATING_AT_LEAST_1,
    MR_RATING_AT_LEAST_2, MR_RATING_AT_LEAST_3,
    MR_RATING_AT_LEAST_4, MR_RATING_AT_LEAST_5,
    MR_LENGTH_SECONDS,    MR_VOLUME,
    MR_POSITION_SECONDS,  MR_RATING,
};

// Commands come first, so the queries run against whatever state those have left. A new message
// has to be added to one of the two arrays to be covered here.
std::vector<UINT> CommandsAndQueries()
{
    std::vector<UINT> all(std::begin(kCommandMessages), std::end(kCommandMessages));
    all.insert(all.end(), std::begin(kQueryMessages), std::end(kQueryMessages));
    return all;
}

TEST_F(StateQueries, ATitleReplySurvivesEveryCommandAndQuery)
{
    // The list includes MR_EXIT_PLAYER, and the messages after it still need a player window to
    // talk to.
    player.closeWindowOnExit = false;
    // Set once and not renewed in the loop, so the title has to outlast the whole run of messages.
    LeavePlayerNameInTitle();
    for (UINT message : CommandsAndQueries()) {
        Send(message, 3);
        PumpPostedMessages();
        EXPECT_EQ(Title(), PLAYER_NAME_TEXT) << "after " << message;
    }
}

// The player's window is gone but its handle is still in the record: every
// send to it yields 0, which no handler may trip over.
TEST_F(StateQueries, AGonePlayerWindowLeavesQueriesAtZeroAndCommandsAtOne)
{
    // A model of its own, apart from the fixture's player, so the test can tell which of the two a
    // stray message reached.
    PlayerModel gonePlayer;
    HWND gone = CreatePlayerWindow(GetModuleHandleA(NULL), &gonePlayer);
    ASSERT_NE(gone, nullptr);
    DestroyWindow(gone);
    // The handle is not null, so a check for null alone would not notice that the window is gone.
    plugin.record->hwndParent = gone;

    for (UINT message : kQueryMessages) {
        EXPECT_EQ(Send(message, 1), 0) << message;
    }
    // A command reports 1 whatever the player answers, so its result does not show that the player
    // acted.
    for (UINT message : kCommandMessages) {
        EXPECT_EQ(Send(message, 1), 1) << message;
    }
    PumpPostedMessages();
    // The live player must stay untouched too: the plug-in may not turn to another player window
    // when the recorded one is gone.
    EXPECT_TRUE(player.received.empty());
    EXPECT_TRUE(gonePlayer.received.empty());
    EXPECT_TRUE(IsWindow(endpoint));
    // Gives the record its live window back before the fixture is torn down.
    plugin.record->hwndParent = playerWindow;
}

}  // namespace

// The message plan as a controller meets it: the constant answers, the
// numbers that are not in the plan, LPARAM, and the title reply read from
// another process.
#include <windows.h>

#include <gtest/gtest.h>

#include "testkit/child_process.h"
#include "support/loaded_plugin.h"

namespace {

using MessagePlan = PluginTest;

// Numbers are written out here, not taken from our headers, so that a wrong
// constant there shows.
TEST_F(MessagePlan, ConstantAnswersSendNothingToThePlayer)
{
    // The rows run in this order against one endpoint window, and each expected title is what the
    // rows so far have left. 1131 and 1227 come first to show that they leave the empty title
    // alone; once 1333 has set the name, 1424 and 1524 must leave it standing.
    const struct {
        UINT message;
        LRESULT answer;
        const char* title;  // after the message, from an empty title
    } cases[] = {
        {1131, 1, ""},                 // MR_ACK_107
        {1227, 0, ""},                 // MR_ZERO_203
        {1333, 1, "Winamp player"},    // MR_TEXT_PLAYER_NAME
        {1333, 1, "Winamp player"},    // ...twice
        {1424, 255, "Winamp player"},  // MR_MAX_VOLUME
        {1524, 1, "Winamp player"},    // MR_ONE_500
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Send(c.message), c.answer) << c.message;
        EXPECT_EQ(Title(), c.title) << c.message;
    }
    EXPECT_TRUE(player.received.empty());
}

TEST_F(MessagePlan, NumbersOutsideThePlanGetTheDefaultAnswer)
{
    // Start from a title with text in it: a number that wrongly cleared the title would go
    // unnoticed if it were empty already.
    LeavePlayerNameInTitle();
    // Offsets count from WM_USER, 1024: 100 gives 1124, one below MR_PLAY_PAUSE, and 120 gives
    // 1144, one above MR_SET_RATING_5. The gaps are 304, which is 1328 between MR_TEXT_TITLE and
    // MR_TEXT_GENRE, and 308, which is 1332 between MR_TEXT_TRACK and MR_TEXT_PLAYER_NAME.
    const int offsets[] = {
        100, 120, 199, 209, 299, 312, 399,
        404, 499, 502, 700, 705, 304, 308};  // just outside each group, and the two gaps
    for (int offset : offsets) {
        UINT message = WM_USER + offset;
        for (LPARAM lParam : {LPARAM(0), LPARAM(-1), LPARAM(0x12345678)}) {
            EXPECT_EQ(Send(message, 7, lParam), DefWindowProcA(endpoint, message, 7, lParam))
                << "WM_USER + " << offset;
        }
        EXPECT_EQ(Send(message), 0) << "WM_USER + " << offset;
    }
    EXPECT_EQ(Title(), "Winamp player");
    // A posted command would reach the player only here, so without pumping the check below could
    // pass too early.
    PumpPostedMessages();
    EXPECT_TRUE(player.received.empty());
}

// Every message of the plan, sent with different LPARAMs against the same
// player state, gives the same answer, title and requests.
TEST_F(MessagePlan, LParamHasNoEffectOnAnyMessage)
{
    // The sweep below includes MR_EXIT_PLAYER, 1132; with its window closed the player could not
    // take part in the messages after it.
    player.closeWindowOnExit = false;
    // Copied before the override is installed, so that each run can start from the untouched
    // state.
    const PlayerModel baseline = player;
    PlayerModel snapshot;
    // Requests are answered by the snapshot instead of the player, so whatever a set request
    // changes lands in a model that the next run replaces.
    player.answerOverride = [&](int code, WPARAM argument, LRESULT& answer) {
        answer = snapshot.HandleRequest(argument, code);
        return true;
    };

    struct Outcome {
        LRESULT answer;
        std::string title;
        std::vector<ReceivedMessage> received;
    };
    auto run = [&](UINT message, LPARAM lParam) {
        snapshot = baseline;
        snapshot.answerOverride = nullptr;
        // A marker that tells a title left alone from one that was cleared or rewritten.
        SetWindowTextA(endpoint, "before");
        player.received.clear();
        LRESULT answer = Send(message, 2, lParam);
        // Brings in what the message posted, so that it counts in this outcome and does not spill
        // into the next run.
        PumpPostedMessages();
        return Outcome{answer, Title(), player.received};
    };

    // Runs from 1124 to 1729, one number beyond each end of the plan, so the gaps between the
    // groups are compared too.
    for (UINT message = WM_USER + 100; message <= WM_USER + 705; ++message) {
        Outcome plain = run(message, 0);
        for (LPARAM lParam : {LPARAM(1), LPARAM(-1), LPARAM(0x7FFFFFFF)}) {
            Outcome other = run(message, lParam);
            EXPECT_EQ(other.answer, plain.answer) << message << " lParam " << lParam;
            EXPECT_EQ(other.title, plain.title) << message << " lParam " << lParam;
            EXPECT_EQ(other.received, plain.received) << message << " lParam " << lParam;
        }
    }
}

TEST_F(MessagePlan, AnotherProcessReadsTheTitleReply)
{
    // The title keeps the reply after Send returns, which is what lets a program started later
    // find it.
    ASSERT_EQ(Send(MR_TEXT_PLAYER_NAME), 1);

    ProcessResult reader = RunProgram("title_reader.exe", "");
    EXPECT_EQ(reader.exitCode, 0u) << reader.errors;
    EXPECT_EQ(reader.output, "Winamp player");
}

// The one place the protocol's numbers are checked against our names; the
// other tests use the names.
TEST(ProtocolNumbers, NamesMatchTheProtocol)
{
    // Signed on both sides, because IPC_VOLUME_QUERY is -666.
    const struct {
        long name;
        long number;
    } numbers[] = {
        {MR_PLAY_PAUSE, 1125},
        {MR_PLAY, 1126},
        {MR_PAUSE, 1127},
        {MR_STOP, 1128},
        {MR_NEXT, 1129},
        {MR_PREVIOUS, 1130},
        {MR_ACK_107, 1131},
        {MR_EXIT_PLAYER, 1132},
        {MR_TOGGLE_SHUFFLE, 1133},
        {MR_TOGGLE_REPEAT, 1134},
        {MR_OPEN_FILES, 1135},
        {MR_SET_VOLUME, 1136},
        {MR_SEEK_SECONDS, 1137},
        {MR_SET_RATING_0, 1138},
        {MR_SET_RATING_5, 1143},
        {MR_IS_PLAYING, 1224},
        {MR_IS_SHUFFLE, 1225},
        {MR_IS_REPEAT, 1226},
        {MR_ZERO_203, 1227},
        {MR_RATING_AT_LEAST_1, 1228},
        {MR_RATING_AT_LEAST_5, 1232},
        {MR_TEXT_NOW_PLAYING, 1324},
        {MR_TEXT_ALBUM, 1325},
        {MR_TEXT_ARTIST, 1326},
        {MR_TEXT_TITLE, 1327},
        {MR_TEXT_GENRE, 1329},
        {MR_TEXT_YEAR, 1330},
        {MR_TEXT_TRACK, 1331},
        {MR_TEXT_PLAYER_NAME, 1333},
        {MR_TEXT_LENGTH, 1334},
        {MR_TEXT_ALBUM_ART, 1335},
        {MR_MAX_VOLUME, 1424},
        {MR_LENGTH_SECONDS, 1425},
        {MR_VOLUME, 1426},
        {MR_POSITION_SECONDS, 1427},
        {MR_ONE_500, 1524},
        {MR_RATING, 1525},
        {MR_PL_ENTRY_TITLE, 1725},
        {MR_PL_COUNT, 1726},
        {MR_PL_CURRENT, 1727},
        {MR_PL_PLAY_ENTRY, 1728},

        {IPC_STARTPLAY, 102},
        {IPC_ISPLAYING, 104},
        {IPC_GETOUTPUTTIME, 105},
        {IPC_JUMPTOTIME, 106},
        {IPC_SETPLAYLISTPOS, 121},
        {IPC_SETVOLUME, 122},
        {IPC_GETLISTLENGTH, 124},
        {IPC_GETLISTPOS, 125},
        {IPC_GETPLAYLISTFILE, 211},
        {IPC_GETPLAYLISTTITLE, 212},
        {IPC_GET_SHUFFLE, 250},
        {IPC_GET_REPEAT, 251},
        {IPC_SET_SHUFFLE, 252},
        {IPC_SET_REPEAT, 253},
        {IPC_GET_EXTENDED_FILE_INFO, 290},
        {IPC_SETRATING, 639},
        {IPC_GETRATING, 640},
        {IPC_VOLUME_QUERY, -666},

        {WINAMP_EXIT, 40001},
        {WINAMP_FILE_PLAY, 40029},
        {WINAMP_BUTTON1, 40044},
        {WINAMP_BUTTON2, 40045},
        {WINAMP_BUTTON3, 40046},
        {WINAMP_BUTTON4, 40047},
        {WINAMP_BUTTON5, 40048},
    };
    for (const auto& n : numbers) EXPECT_EQ(n.name, n.number);
}

}  // namespace

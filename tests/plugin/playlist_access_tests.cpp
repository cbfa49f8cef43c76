// Playlist access: the title of any entry (always written, the answer the
// default one), the count and the current index passed through unchanged,
// and playing any entry with the play command.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/loaded_plugin.h"

namespace {

using PlaylistAccess = PluginTest;

TEST_F(PlaylistAccess, EntryTitleIsAlwaysWrittenAndAnswersTheDefault)
{
    std::vector<PlaylistEntry> entries = SamplePlaylist();
    // The spaces in front and the space and tab at the end would show trimming or shortening by
    // the plug-in; case 1 expects the same characters back.
    entries[1].title = "  Low Tide - a very long title, kept exactly as it is\t ";
    entries.push_back(entries[1]);
    entries[3].file += ".copy";
    entries[3].title = "";  // present but empty
    player.SetPlaylist(entries);

    const struct {
        WPARAM index;
        const char* title;
    } cases[] = {
        {0, "The Lantern Quartet - Harbour Lights"},
        {1, "  Low Tide - a very long title, kept exactly as it is\t "},
        {2, ""},  // the entry has no title
        {3, ""},
        {4, ""},  // past the end
        {WPARAM(-1), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("index " + std::to_string(int(c.index)));
        // Starting from the player's name gives the empty titles expected below their meaning: the
        // handler must have overwritten a title that was not empty.
        LeavePlayerNameInTitle();

        // The answer is 0 for good and bad indices alike, so a caller learns the result from the
        // window title. The 3 in lParam must leave no trace in the request.
        EXPECT_EQ(Send(MR_PL_ENTRY_TITLE, c.index, 3), 0);
        EXPECT_EQ(Title(), c.title);
        EXPECT_EQ(player.received,
                  (std::vector<ReceivedMessage>{SentRequest(IPC_GETPLAYLISTTITLE, c.index)}));
    }
}

TEST_F(PlaylistAccess, CountAndCurrentAnswerThePlayersNumberUnchanged)
{
    const struct {
        UINT message;
        int request;
    } queries[] = {
        {MR_PL_COUNT, IPC_GETLISTLENGTH},
        {MR_PL_CURRENT, IPC_GETLISTPOS},
    };
    for (const auto& q : queries) {
        // Negative numbers and both ends of the 32-bit range would show clamping, an unsigned
        // conversion, or -1 being treated as an error.
        for (LRESULT playerAnswer : {LRESULT(0), LRESULT(3), LRESULT(-1), LRESULT(-5),
                                     LRESULT(0x7FFFFFFF), LRESULT(INT_MIN)}) {
            for (WPARAM wParam : {WPARAM(0), WPARAM(2), WPARAM(-1)}) {
                SCOPED_TRACE("message " + std::to_string(q.message) + ", player " +
                             std::to_string(playerAnswer) + ", wParam " +
                             std::to_string(int(wParam)));
                // The answer forced in the previous pass is dropped before the next one is set.
                player.answerOverride = nullptr;
                ForceAnswer(q.request, playerAnswer);
                LeavePlayerNameInTitle();

                EXPECT_EQ(Send(q.message, wParam), playerAnswer);
                EXPECT_EQ(Title(), PLAYER_NAME_TEXT);
                EXPECT_EQ(player.received,
                          (std::vector<ReceivedMessage>{SentRequest(q.request, 0)}));
            }
        }
    }
}

TEST_F(PlaylistAccess, PlayEntrySetsThePositionThenSendsPlayEvenPastTheEnd)
{
    for (WPARAM index : {WPARAM(0), WPARAM(2), WPARAM(3), WPARAM(100), WPARAM(-1)}) {
        SCOPED_TRACE("index " + std::to_string(int(index)));
        LeavePlayerNameInTitle();

        EXPECT_EQ(Send(MR_PL_PLAY_ENTRY, index), 0);
        PumpPostedMessages();
        EXPECT_EQ(Title(), PLAYER_NAME_TEXT);
        // The position must come first, or play would start the entry that was current before.
        // Indices 3, 100 and -1 lie outside the sample's three entries and still yield both
        // messages.
        EXPECT_EQ(player.received,
                  (std::vector<ReceivedMessage>{SentRequest(IPC_SETPLAYLISTPOS, index),
                                                SentCommand(WINAMP_BUTTON2)}));
    }
}

}  // namespace

// The texts about the current entry: the six tags, the playlist title and
// the length, what the player is asked for each, and which earlier title
// reply survives a request that finds no answer.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/loaded_plugin.h"

namespace {

using TrackTexts = PluginTest;

const struct {
    UINT message;
    const char* tag;
} TAG_MESSAGES[] = {
    {MR_TEXT_ALBUM, "album"}, {MR_TEXT_ARTIST, "artist"}, {MR_TEXT_TITLE, "title"},
    {MR_TEXT_GENRE, "genre"}, {MR_TEXT_YEAR, "year"},     {MR_TEXT_TRACK, "track"},
};

// Entry 0 has all six tags, entry 1 has all six empty, entry 2 has none.
std::vector<PlaylistEntry> TaggedPlaylist()
{
    std::vector<PlaylistEntry> entries = SamplePlaylist();
    entries[1].tags.clear();
    for (const auto& m : TAG_MESSAGES) entries[1].tags[m.tag] = "";
    entries[2].tags.clear();
    return entries;
}

// What the plug-in put into its IPC_GET_EXTENDED_FILE_INFO request record.
struct SeenRecord {
    WPARAM address = 0;
    const char* filename = nullptr;
    std::string metadata;
    const char* ret = nullptr;
    size_t retlen = 0;
};

void See(WPARAM argument, SeenRecord& seen)
{
    const auto* request = reinterpret_cast<const extendedFileInfoStruct*>(argument);
    seen = {argument, request->filename, request->metadata, request->ret, request->retlen};
}

TEST_F(TrackTexts, TagMessagesAskForTheCurrentFilesTagAndReplyOnlyWithAText)
{
    player.SetPlaylist(TaggedPlaylist());
    const struct {
        const char* name;
        int current;            // what IPC_GETLISTPOS answers
        bool zeroAfterWriting;  // the player writes a text but answers 0
        bool answered;          // else the answer is 0 and the title unchanged
    } cases[] = {
        {"found", 0, false, true},
        {"missing", 2, false, false},
        {"empty", 1, false, false},
        {"answered 0 with text in the buffer", 0, true, false},
        {"no file name (index past the end)", 5, false, false},
        {"no file name (index -1)", -1, false, false},
    };
    for (const auto& c : cases) {
        for (const auto& m : TAG_MESSAGES) {
            SCOPED_TRACE(std::string(c.name) + ", tag " + m.tag);
            SeenRecord seen;
            player.answerOverride = [&](int code, WPARAM argument, LRESULT& answer) {
                if (code == IPC_GETLISTPOS) {
                    answer = c.current;
                    return true;
                }
                if (code != IPC_GET_EXTENDED_FILE_INFO) return false;
                See(argument, seen);
                if (c.zeroAfterWriting) {
                    lstrcpyA(reinterpret_cast<extendedFileInfoStruct*>(argument)->ret, "Leak");
                    answer = 0;
                    return true;
                }
                return false;
            };
            LeavePlayerNameInTitle();

            // wParam 1 would name the entry with empty tags: it must be ignored.
            LRESULT answer = Send(m.message, 1);

            bool hasFile = c.current >= 0 && c.current < 3;
            const PlaylistEntry* entry = hasFile ? &player.Playlist()[c.current] : nullptr;
            std::vector<ReceivedMessage> expected = {SentRequest(IPC_GETLISTPOS),
                                                     SentRequest(IPC_GETPLAYLISTFILE, c.current)};
            if (hasFile) {
                expected.push_back(SentRequest(IPC_GET_EXTENDED_FILE_INFO, seen.address));
                EXPECT_EQ(seen.filename, entry->file.c_str()) << "not the player's own address";
                EXPECT_EQ(seen.metadata, m.tag);
                EXPECT_NE(seen.ret, nullptr);
                EXPECT_EQ(seen.retlen, 255u);
            }
            EXPECT_EQ(player.received, expected);
            EXPECT_EQ(answer, c.answered ? 1 : 0);
            EXPECT_EQ(Title(), c.answered ? entry->tags.at(m.tag) : PLAYER_NAME_TEXT);
        }
    }
}

// The player answers 1 but writes nothing. The same request just before
// filled the buffer and answered 0, so the stack there still holds text
// unless the plug-in empties its buffer first.
TEST_F(TrackTexts, AnAnswerOf1WithNothingWrittenIsNoText)
{
    int calls = 0;
    player.answerOverride = [&](int code, WPARAM argument, LRESULT& answer) {
        if (code != IPC_GET_EXTENDED_FILE_INFO) return false;
        char* ret = reinterpret_cast<extendedFileInfoStruct*>(argument)->ret;
        if (calls++ == 0) memset(ret, 'x', 255);
        answer = calls == 1 ? 0 : 1;
        return true;
    };
    LeavePlayerNameInTitle();

    EXPECT_EQ(Send(MR_TEXT_GENRE), 0);
    EXPECT_EQ(Send(MR_TEXT_GENRE), 0);
    EXPECT_EQ(Title(), PLAYER_NAME_TEXT);
    EXPECT_EQ(calls, 2);
}

// The plug-in offers 255 bytes of its 256. A player that fills them with no
// terminating zero, or even writes the 256th byte, still gives a title of at
// most 255 characters.
TEST_F(TrackTexts, ATagWithoutTerminatingZeroIsCutAt255Characters)
{
    const struct {
        size_t written;  // bytes of 'x' the player writes
        bool zero;       // and a zero after them
        size_t titleLength;
    } cases[] = {
        {254, true, 254},
        {255, false, 255},
        {256, false, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("written " + std::to_string(c.written));
        player.answerOverride = [&](int code, WPARAM argument, LRESULT& answer) {
            if (code != IPC_GET_EXTENDED_FILE_INFO) return false;
            char* ret = reinterpret_cast<extendedFileInfoStruct*>(argument)->ret;
            memset(ret, 'x', c.written);
            if (c.zero) ret[c.written] = '\0';
            answer = 1;
            return true;
        };
        EXPECT_EQ(Send(MR_TEXT_ARTIST), 1);
        EXPECT_EQ(Title(), std::string(c.titleLength, 'x'));
    }
}

TEST_F(TrackTexts, NowPlayingEmptiesTheTitleWhenTheEntryHasNone)
{
    std::vector<PlaylistEntry> entries = SamplePlaylist();
    entries[1].title = "";  // present but empty
    player.SetPlaylist(entries);
    const struct {
        int current;
        LRESULT answer;
        const char* title;
    } cases[] = {
        {0, 1, "The Lantern Quartet - Harbour Lights"},
        {1, 1, ""},
        {2, 0, ""},
        {7, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("current " + std::to_string(c.current));
        player.answerOverride = nullptr;
        ForceAnswer(IPC_GETLISTPOS, c.current);
        LeavePlayerNameInTitle();

        EXPECT_EQ(Send(MR_TEXT_NOW_PLAYING, 1), c.answer);
        EXPECT_EQ(Title(), c.title);
        EXPECT_EQ(player.received,
                  (std::vector<ReceivedMessage>{SentRequest(IPC_GETLISTPOS),
                                                SentRequest(IPC_GETPLAYLISTTITLE, c.current)}));
    }
}

// One run of messages as a controller sends them: the title holds the last
// answer found, except that a missing playlist title empties it.
TEST_F(TrackTexts, TheTitleKeepsTheLastReplyUntilAPlaylistTitleIsMissing)
{
    player.SetPlaylist(TaggedPlaylist());
    const struct {
        UINT message;
        int current;
        LRESULT answer;
        const char* title;
    } steps[] = {
        {MR_TEXT_PLAYER_NAME, 0, 1, "Winamp player"},
        {MR_TEXT_GENRE, 2, 0, "Winamp player"},  // no genre tag
        {MR_TEXT_ALBUM, 0, 1, "Blue Hours"},
        {MR_TEXT_YEAR, 1, 0, "Blue Hours"},       // an empty year tag
        {MR_TEXT_ALBUM_ART, 0, 0, "Blue Hours"},  // no picture on this machine
        {MR_TEXT_NOW_PLAYING, 2, 0, ""},          // no playlist title
        {MR_TEXT_ARTIST, 2, 0, ""},
        {MR_TEXT_LENGTH, 0, 1, "12:34"},
        {MR_TEXT_NOW_PLAYING, 0, 1, "The Lantern Quartet - Harbour Lights"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE("message " + std::to_string(s.message));
        player.HandleRequest(s.current, IPC_SETPLAYLISTPOS);
        EXPECT_EQ(Send(s.message), s.answer);
        EXPECT_EQ(Title(), s.title);
    }
}

TEST_F(TrackTexts, LengthIsMinutesAndSecondsWithNoHoursField)
{
    const struct {
        LRESULT seconds;  // the player's answer
        const char* text;
    } cases[] = {
        {0, "0:00"},
        {1, "0:01"},
        {59, "0:59"},
        {60, "1:00"},
        {599, "9:59"},
        {754, "12:34"},
        {3600, "60:00"},
        {3601, "60:01"},
        {3661, "61:01"},
        {-1, "0:00"},
        {-61, "0:00"},
        {INT_MIN, "0:00"},
        {INT_MAX, "35791394:07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("seconds " + std::to_string(c.seconds));
        player.answerOverride = nullptr;
        ForceAnswer(IPC_GETOUTPUTTIME, c.seconds);
        player.received.clear();

        EXPECT_EQ(Send(MR_TEXT_LENGTH, 5), 1);
        EXPECT_EQ(Title(), c.text);
        EXPECT_EQ(player.received, (std::vector<ReceivedMessage>{
                                       SentRequest(IPC_GETOUTPUTTIME, OUTPUTTIME_LENGTH_SECONDS)}));
    }
}

}  // namespace

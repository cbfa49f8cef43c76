// The simulated player behind the stand-in player and every test's player:
// the playlist format, and the model's answers to requests and commands,
// driven directly (no window) with a clock the test moves by hand.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "player_model.h"
#include "support/test_files.h"

namespace {

// One line per entry, so that a whole playlist compares in one EXPECT_EQ.
std::string Describe(const PlaylistEntry& entry)
{
    std::string text = entry.file + " | ";
    // The quotes keep an empty title apart from a missing one: "" against no title.
    text += entry.hasTitle ? "\"" + entry.title + "\"" : "no title";
    text +=
        " | " + std::to_string(entry.lengthSeconds) + " s | rating " + std::to_string(entry.rating);
    // Tags come out in key order, not in the order of their lines, as the case with all six tags
    // shows.
    for (const auto& tag : entry.tags) text += " | " + tag.first + "=" + tag.second;
    return text;
}

std::vector<std::string> Describe(const std::vector<PlaylistEntry>& entries)
{
    // Comparing lists of strings makes a failure print the entries in readable form, and shows a
    // missing or extra entry too.
    std::vector<std::string> lines;
    for (const PlaylistEntry& entry : entries) lines.push_back(Describe(entry));
    return lines;
}

// ---------------------------------------------------------------- parser

TEST(PlaylistFormat, GoodTextGivesTheseEntries)
{
    // The expected lines spell out the defaults as well: without its line an entry has no title, a
    // length of -1 and a rating of 0.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
    } cases[] = {
        {"a full entry",
         "#EXTM3U\n#EXTINF:754,Lantern - Harbour\n#EXTTAG:album=Blue Hours\n#EXTTAG:genre=\n"
         "#EXTRATING:4\nmusic\\01.mp3\n",
         {"C:\\lists\\music\\01.mp3 | \"Lantern - Harbour\" | 754 s | rating 4 | album=Blue Hours "
          "| genre="}},
        {"the six tags, a value keeping its '=' and blanks inside",
         "#EXTTAG:album=Al\n#EXTTAG:artist=Ar  Ti\n#EXTTAG:title=E=mc2\n#EXTTAG:genre=G\n"
         "#EXTTAG:year=2019\n#EXTTAG:track=01\nC:\\m\\x.mp3\n",
         {"C:\\m\\x.mp3 | no title | -1 s | rating 0 | album=Al | artist=Ar  Ti | genre=G | "
          "title=E=mc2 | track=01 | year=2019"}},
        {"no #EXTINF: no title and no length",
         "C:\\m\\a.mp3",
         {"C:\\m\\a.mp3 | no title | -1 s | rating 0"}},
        {"an empty title and a negative length",
         "#EXTINF:-1,\nb.mp3\n",
         {"C:\\lists\\b.mp3 | \"\" | -1 s | rating 0"}},
        {"the title is everything after the first comma",
         "#EXTINF:5,A, B,C\na.mp3\n",
         {"C:\\lists\\a.mp3 | \"A, B,C\" | 5 s | rating 0"}},
        {"CRLF, a byte order mark, blank lines, comments and blanks around lines",
         "\xEF\xBB\xBF#EXTM3U\r\n\r\n# not an entry\r\n  #EXTINF:7,Seven  \r\n"
         "#EXTTAG:year=1999\r\n\t a.mp3 \r\n",
         {"C:\\lists\\a.mp3 | \"Seven\" | 7 s | rating 0 | year=1999"}},
        {"relative names made full, absolute ones kept",
         "..\\up.mp3\nsub/./x.mp3\nD:\\abs\\y.mp3\n",
         {"C:\\up.mp3 | no title | -1 s | rating 0",
          "C:\\lists\\sub\\x.mp3 | no title | -1 s | rating 0",
          "D:\\abs\\y.mp3 | no title | -1 s | rating 0"}},
        {"the lines belong to the next file only",
         "#EXTINF:5,One\n#EXTTAG:album=A\n#EXTRATING:3\none.mp3\ntwo.mp3\n#EXTINF:6,Three\n"
         "three.mp3",
         {"C:\\lists\\one.mp3 | \"One\" | 5 s | rating 3 | album=A",
          "C:\\lists\\two.mp3 | no title | -1 s | rating 0",
          "C:\\lists\\three.mp3 | \"Three\" | 6 s | rating 0"}},
        {"an empty text", "", {}},
        {"only the header", "#EXTM3U\r\n", {}},
    };
    for (const auto& c : cases) {
        std::vector<PlaylistEntry> entries(1);  // replaced, not appended to
        std::string error;
        EXPECT_TRUE(ParsePlaylist(c.text, "C:\\lists", "list.m3u", entries, error))
            << c.name << ": " << error;
        EXPECT_EQ(Describe(entries), c.entries) << c.name;
    }
}

TEST(PlaylistFormat, MalformedTextNamesTheLineAndLeavesTheOutputAlone)
{
    const struct {
        const char* text;
        int line;
        const char* reason;
    } cases[] = {
        {"#EXTINF:abc,Title\na.mp3", 1, "expected #EXTINF:<seconds>,<title>"},
        {"#EXTINF:754 Title\na.mp3", 1, "expected #EXTINF:<seconds>,<title>"},
        {"#EXTINF:,Title\na.mp3", 1, "expected #EXTINF:<seconds>,<title>"},
        {"#EXTINF:7.5,Title\na.mp3", 1, "expected #EXTINF:<seconds>,<title>"},
        {"#EXTINF:99999999999,Title\na.mp3", 1, "expected #EXTINF:<seconds>,<title>"},
        {"a.mp3\n#EXTTAG:album\nb.mp3", 2, "expected #EXTTAG:<key>=<value>"},
        {"#EXTTAG:colour=red\na.mp3", 1, "unknown tag \"colour\""},
        {"#EXTTAG:Album=Blue\na.mp3", 1, "unknown tag \"Album\""},
        {"#EXTRATING:6\na.mp3", 1, "expected #EXTRATING:<0 to 5>"},
        {"#EXTRATING:-1\na.mp3", 1, "expected #EXTRATING:<0 to 5>"},
        {"#EXTRATING:\na.mp3", 1, "expected #EXTRATING:<0 to 5>"},
        {"#EXTINF:5,A\n#EXTINF:6,B\na.mp3", 2, "second #EXTINF for one entry"},
        {"#EXTTAG:year=1\n#EXTTAG:year=2\na.mp3", 2, "second \"year\" tag for one entry"},
        {"#EXTRATING:1\n#EXTRATING:2\na.mp3", 2, "second #EXTRATING for one entry"},
        {"#EXTGENRE:Jazz\na.mp3", 1, "unknown line #EXTGENRE"},
        {"a.mp3\n\n#EXTM3U\n", 3, "#EXTM3U belongs on the first line"},
        // The entry's first line is named, not the end of the text.
        {"a.mp3\n\n#EXTTAG:album=A\n#EXTINF:5,B\n\n", 3, "entry has no file line"},
        {"\r\n\r\n#EXTINF:x,T\r\na.mp3\r\n", 3, "expected #EXTINF:<seconds>,<title>"},
    };
    for (const auto& c : cases) {
        std::vector<PlaylistEntry> entries(1);
        // A recognisable entry is put in first, so that a parser that clears or partly fills the
        // output before it fails is caught below.
        entries[0].file = "C:\\before.mp3";
        std::string error;
        EXPECT_FALSE(ParsePlaylist(c.text, "C:\\lists", "list.m3u", entries, error)) << c.text;
        // The prefix is compared on its own, so a wrong line number shows up apart from a wrong
        // reason.
        std::string at = "list.m3u:" + std::to_string(c.line) + ": ";
        EXPECT_EQ(error.substr(0, at.size()), at) << c.text << "\n" << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << "\n" << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
        // An ASSERT, because the next line reads entries[0] and must not run on an empty vector.
        ASSERT_EQ(entries.size(), 1u) << c.text;
        EXPECT_EQ(entries[0].file, "C:\\before.mp3") << c.text;
    }
}

// Relative names are taken from the playlist's folder, not the current one.
TEST(PlaylistFormat, AFileResolvesNamesBesideItselfAndNamesItselfInErrors)
{
    char temp[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, temp);
    // The process id and the tick count keep runs at the same time out of each other's folder.
    // GetTempPathA's answer already ends in a backslash.
    std::string folder = std::string(temp) + "zentrel-playlist-" +
                         std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(GetTickCount());
    // CreateDirectoryA also fails when the folder exists, so the test goes on only with a folder
    // it has made itself.
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL)) << folder;
    std::string good = folder + "\\good.m3u";
    std::string bad = folder + "\\bad.m3u";
    WriteTextFile(good, "#EXTINF:5,One\r\nsub\\one.mp3\r\n");
    // The first line is a good entry and the second is not, so the load fails after it has already
    // met something it could have stored.
    WriteTextFile(bad, "one.mp3\n#EXTRATING:9\n");

    std::vector<PlaylistEntry> entries;
    std::string error;
    EXPECT_TRUE(LoadPlaylist(good, entries, error)) << error;
    // The full name is built from the playlist's own folder; had the current directory been used,
    // this comparison would fail.
    EXPECT_EQ(Describe(entries),
              std::vector<std::string>{folder + "\\sub\\one.mp3 | \"One\" | 5 s | rating 0"});

    EXPECT_FALSE(LoadPlaylist(bad, entries, error));
    // The whole message is compared here: the path just as it was passed in, the line number and
    // the reason.
    EXPECT_EQ(error, bad + ":2: expected #EXTRATING:<0 to 5>");

    std::string missing = folder + "\\missing.m3u";
    EXPECT_FALSE(LoadPlaylist(missing, entries, error));
    // rfind from position 0 asks whether the message starts with this text; what follows it is
    // left open.
    EXPECT_EQ(error.rfind(missing + ": cannot open the playlist", 0), 0u) << error;
    // The one entry is still that of good.m3u, after both the malformed and the missing file.
    EXPECT_EQ(entries.size(), 1u) << "a failed load replaced the entries";

    // RemoveDirectoryA removes only an empty folder, so both files have to go first.
    DeleteFileA(good.c_str());
    DeleteFileA(bad.c_str());
    RemoveDirectoryA(folder.c_str());
}

// ---------------------------------------------------------------- model

const std::string kLongArtist(300, 'a');

// The entries differ where the tests need it: the first has an album and an empty genre, the
// second an artist of 300 characters, and the third neither title nor length. Lengths of 10 and 20
// seconds tell the entries apart.
std::vector<PlaylistEntry> ThreeEntries()
{
    // The values follow the member order of PlaylistEntry: file, title, whether there is a title,
    // seconds, tags, rating. The tags stay empty here and are filled in on the next line.
    PlaylistEntry one{"C:\\Music\\01 One.mp3", "One", true, 10, {}, 4};
    one.tags = {{"album", "Blue Hours"}, {"genre", ""}};
    PlaylistEntry two{"C:\\Music\\02 Two.mp3", "Two", true, 20, {}, 0};
    two.tags = {{"title", "Two"}, {"artist", kLongArtist}};
    PlaylistEntry three{"C:\\Music\\03 Three.mp3", "", false, -1, {}, 2};
    return {one, two, three};
}

// Gives each test a new model with three entries, stopped at the first. Time stands still unless a
// test changes now, so positions can be compared exactly.
class Model : public testing::Test {
  protected:
    void SetUp() override
    {
        // The lambda reads now at each call, so changing the member is all it takes to move the
        // model's time.
        player.clock = [this] { return now; };
        player.SetPlaylist(ThreeEntries());
    }

    // Takes the code first, for readable tests, and swaps the two for the model, which has them in
    // the order of a window message: the argument in wParam, the code in lParam.
    LRESULT Request(int code, WPARAM argument = 0)
    {
        return player.HandleRequest(argument, code);
    }

    // A DWORD, as GetTickCount gives, so that it wraps at 2^32 in the same way.
    DWORD now = 5000;
    PlayerModel player;
};

// The play state and position through a session, judged by the requests a
// plug-in sends. Run from two clocks: one far from GetTickCount's wrap, and
// one that wraps while playing past the end.
TEST_F(Model, PositionRunsOnlyWhilePlayingAndStopsAtTheEntrysEnd)
{
    // The rows build on each other. Playing for 1500 ms gives 1500, the 5000 ms of the pause add
    // nothing, and 2000 ms after resuming give 3500. Another 60000 ms would give 63500, but the
    // entry is 10 seconds long, so the position stays at 10000 while the state is still playing.
    const struct {
        const char* step;
        DWORD advanceMs;  // before the command
        int command;      // 0: none
        LRESULT state;    // IPC_ISPLAYING
        LRESULT positionMs;
    } steps[] = {
        {"at start", 0, 0, 0, 0},
        {"time passes while stopped", 700, 0, 0, 0},
        {"play", 0, WINAMP_BUTTON2, 1, 0},
        {"playing", 1500, 0, 1, 1500},
        {"pause", 0, WINAMP_BUTTON3, 3, 1500},
        {"time passes while paused", 5000, 0, 3, 1500},
        {"pause again resumes", 0, WINAMP_BUTTON3, 1, 1500},
        {"playing on", 2000, 0, 1, 3500},
        {"past the end", 60000, 0, 1, 10000},
        {"pause at the end", 0, WINAMP_BUTTON3, 3, 10000},
        {"resume at the end", 3000, WINAMP_BUTTON3, 1, 10000},
        {"stop", 0, WINAMP_BUTTON4, 0, 0},
        {"pause while stopped does nothing", 0, WINAMP_BUTTON3, 0, 0},
        {"play again", 1000, WINAMP_BUTTON2, 1, 0},
        {"playing again", 250, 0, 1, 250},
        {"play while playing starts over", 100, WINAMP_BUTTON2, 1, 0},
    };
    // The second start is 40000 ms before the wrap. The steps up to "playing on" use 9200 ms, so
    // the 60000 ms of the next step carry the clock through zero during play.
    for (DWORD start : {DWORD(5000), DWORD(0) - 40000}) {
        now = start;
        // The first round ends while playing, so the "at start" row of the second one holds only
        // if a new playlist also stops play.
        player.SetPlaylist(ThreeEntries());
        for (const auto& s : steps) {
            // Time moves before the command, so a row's milliseconds belong to the state the row
            // before it left. In "resume at the end", 3000 ms pass while paused.
            now += s.advanceMs;
            if (s.command != 0) player.HandleCommand(s.command);
            EXPECT_EQ(Request(IPC_ISPLAYING), s.state) << s.step << ", clock from " << start;
            EXPECT_EQ(Request(IPC_GETOUTPUTTIME, 0), s.positionMs)
                << s.step << ", clock from " << start;
        }
    }
}

TEST_F(Model, LengthIsTheCurrentEntrysAndAnEntryWithoutOnePlaysOnForEver)
{
    // The argument selects the answer: 0 is the position in milliseconds, 1 the length in seconds.
    // Any other value, such as 2, gets -1.
    EXPECT_EQ(Request(IPC_GETOUTPUTTIME, 1), 10);
    EXPECT_EQ(Request(IPC_GETOUTPUTTIME, 2), -1);
    Request(IPC_SETPLAYLISTPOS, 2);
    EXPECT_EQ(Request(IPC_GETOUTPUTTIME, 1), -1);
    EXPECT_EQ(Request(IPC_STARTPLAY), 0);
    // Three hours are 10800000 ms. With a length of -1 there is no end to stop at, so the position
    // is the full time.
    now += 3 * 3600 * 1000;
    EXPECT_EQ(Request(IPC_ISPLAYING), 1);
    EXPECT_EQ(Request(IPC_GETOUTPUTTIME, 0), 3 * 3600 * 1000);

    // The playlist is replaced during play. The model must end up stopped, and the play command
    // must not start it again with nothing to play.
    player.SetPlaylist({});
    EXPECT_EQ(Request(IPC_GETOUTPUTTIME, 1), -1);
    player.HandleCommand(WINAMP_BUTTON2);
    EXPECT_EQ(Request(IPC_ISPLAYING), 0) << "play on an empty playlist";
    EXPECT_EQ(Request(IPC_GETOUTPUTTIME, 0), 0);
}

TEST_F(Model, JumpMovesWithinTheEntryOnlyWhenNotStopped)
{
    // Each row starts from what the one before left, and the clock stands still throughout. The
    // answer is -1 when stopped, 0 after a move and 1 for a target beyond the end. The end itself,
    // 10000, is still allowed, and a negative target goes to 0.
    const struct {
        int command;  // before the jump; 0: none
        int targetMs;
        LRESULT answer;
        LRESULT positionMs;
        LRESULT state;
    } cases[] = {
        {0, 4000, -1, 0, 0},  // stopped: nothing moves
        {WINAMP_BUTTON2, 4000, 0, 4000, 1},
        {0, 10000, 0, 10000, 1},  // exactly the end
        {0, 10001, 1, 10000, 1},
        {0, -5, 0, 0, 1},
        {WINAMP_BUTTON3, 2500, 0, 2500, 3},  // paused stays paused
    };
    for (const auto& c : cases) {
        if (c.command != 0) player.HandleCommand(c.command);
        // The cast turns -5 into a huge unsigned value; the model has to read it back as a signed
        // number to see that it is negative.
        EXPECT_EQ(Request(IPC_JUMPTOTIME, static_cast<WPARAM>(c.targetMs)), c.answer) << c.targetMs;
        EXPECT_EQ(Request(IPC_GETOUTPUTTIME, 0), c.positionMs) << c.targetMs;
        EXPECT_EQ(Request(IPC_ISPLAYING), c.state) << c.targetMs;
    }
    // A jump while paused must not set the clock going: a second later the position is still 2500.
    now += 1000;
    EXPECT_EQ(Request(IPC_GETOUTPUTTIME, 0), 2500) << "paused after the jump";
}

TEST_F(Model, NextAndPreviousWrapKeepThePlayStateAndStartAtZero)
{
    // Play starts at entry 0. Next goes to 1, 2 and round to 0; previous goes round to 2 and then
    // 1. The later rows do the same while paused and stopped, and the state must survive the
    // change of entry.
    const struct {
        int command;
        LRESULT index;
        LRESULT state;
    } steps[] = {
        {WINAMP_BUTTON5, 1, 1}, {WINAMP_BUTTON5, 2, 1}, {WINAMP_BUTTON5, 0, 1},
        {WINAMP_BUTTON1, 2, 1}, {WINAMP_BUTTON1, 1, 1}, {WINAMP_BUTTON3, 1, 3},
        {WINAMP_BUTTON5, 2, 3}, {WINAMP_BUTTON4, 2, 0}, {WINAMP_BUTTON1, 1, 0},
    };
    player.HandleCommand(WINAMP_BUTTON2);
    for (const auto& s : steps) {
        // Without time passing, the position would be 0 anyway and a missing reset would go
        // unnoticed.
        now += 1234;
        player.HandleCommand(s.command);
        EXPECT_EQ(Request(IPC_GETLISTPOS), s.index) << s.command;
        EXPECT_EQ(Request(IPC_ISPLAYING), s.state) << s.command;
        // Pause is the one step that keeps the position: the step before it started at 0, and 1234
        // ms have passed since.
        EXPECT_EQ(Request(IPC_GETOUTPUTTIME, 0), s.command == WINAMP_BUTTON3 ? 1234 : 0)
            << s.command;
    }

    // With no entries there is nothing to wrap around, and the index has to stay at 0 in both
    // directions.
    player.SetPlaylist({});
    player.HandleCommand(WINAMP_BUTTON5);
    player.HandleCommand(WINAMP_BUTTON1);
    EXPECT_EQ(Request(IPC_GETLISTPOS), 0) << "empty playlist";
}

TEST_F(Model, SetPlaylistPosMovesOnlyWithinThePlaylist)
{
    EXPECT_EQ(Request(IPC_GETLISTLENGTH), 3);
    player.HandleCommand(WINAMP_BUTTON2);
    // Three seconds are played first, so that the return to 0 in the first row is a visible
    // change.
    now += 3000;
    const struct {
        int index;
        LRESULT current;
        LRESULT positionMs;
    } cases[] = {{2, 2, 0}, {3, 2, 1000}, {-1, 2, 2000}, {0, 0, 0}};
    for (const auto& c : cases) {
        // The answer is 0 for a refused index too, so only the requests below show whether the
        // move took place. After the move to 2, the refused 3 and -1 leave play running on to 1000
        // and 2000 ms; the move to 0 starts again at 0.
        EXPECT_EQ(Request(IPC_SETPLAYLISTPOS, static_cast<WPARAM>(c.index)), 0) << c.index;
        EXPECT_EQ(Request(IPC_GETLISTPOS), c.current) << c.index;
        EXPECT_EQ(Request(IPC_GETOUTPUTTIME, 0), c.positionMs) << c.index;
        EXPECT_EQ(Request(IPC_ISPLAYING), 1) << c.index;
        now += 1000;
    }
}

// Only exactly -666 asks; every other value sets, clamped to 0..255.
TEST_F(Model, VolumeQueryAnswersAndEveryOtherValueSetsClamped)
{
    // The first row reads the volume the model starts with, 200. The rows that set 70 and 90 come
    // before values that clamp to 0, so that the clamping shows as a change. -665 and -667 lie on
    // either side of the query value and must set, not ask.
    const struct {
        int argument;
        LRESULT answer;
        int volume;
    } cases[] = {
        {IPC_VOLUME_QUERY, 200, 200},
        {100, 0, 100},
        {IPC_VOLUME_QUERY, 100, 100},
        {255, 0, 255},
        {256, 0, 255},
        {70, 0, 70},
        {-1, 0, 0},
        {90, 0, 90},
        {-665, 0, 0},
        {90, 0, 90},
        {-667, 0, 0},
        {0x7FFFFFFF, 0, 255},
        {IPC_VOLUME_QUERY, 255, 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Request(IPC_SETVOLUME, static_cast<WPARAM>(c.argument)), c.answer) << c.argument;
        // Read directly from the model, because the answer to a set is 0 whatever volume results.
        EXPECT_EQ(player.Volume(), c.volume) << c.argument;
    }
}

TEST_F(Model, ShuffleAndRepeatAreFlagsOnly)
{
    const struct {
        int get, set;
    } switches[] = {{IPC_GET_SHUFFLE, IPC_SET_SHUFFLE}, {IPC_GET_REPEAT, IPC_SET_REPEAT}};
    for (const auto& s : switches) {
        EXPECT_EQ(Request(s.get), 0) << s.get;
        EXPECT_EQ(Request(s.set, 1), 0) << s.set;
        EXPECT_EQ(Request(s.get), 1) << s.get;
        Request(s.set, 0);
        EXPECT_EQ(Request(s.get), 0) << s.get;
        // Both switches are left on, so that the next commands after the loop run with shuffle and
        // repeat in force.
        Request(s.set, 1);
    }
    // Three steps forward through three entries lead back to entry 0 if the order is the plain
    // one.
    player.HandleCommand(WINAMP_BUTTON5);
    player.HandleCommand(WINAMP_BUTTON5);
    player.HandleCommand(WINAMP_BUTTON5);
    EXPECT_EQ(Request(IPC_GETLISTPOS), 0) << "shuffle or repeat changed next";
}

TEST_F(Model, RatingBelongsToEachEntry)
{
    // The rows walk once round the playlist: entry 0 goes from 4 to 1, entry 1 from 0 to 5, entry
    // 2 is only read, and back at entry 0 the 1 is still there. -100 marks "set nothing" because
    // -1 is itself one of the values tried.
    const struct {
        int command;    // 0: none
        int setRating;  // -100: none
        LRESULT rating;
    } steps[] = {
        {0, -100, 4},
        {0, 1, 1},
        {WINAMP_BUTTON5, -100, 0},
        {0, 5, 5},
        {WINAMP_BUTTON5, -100, 2},
        {WINAMP_BUTTON5, -100, 1},  // entry 0 kept its own
        {0, 6, 1},                  // outside 0..5: nothing changes
        {0, -1, 1},
        {0, 0, 0},
    };
    for (const auto& s : steps) {
        if (s.command != 0) player.HandleCommand(s.command);
        if (s.setRating != -100) {
            // Accepted and refused ratings both answer 0; the query that follows tells them apart.
            EXPECT_EQ(Request(IPC_SETRATING, static_cast<WPARAM>(s.setRating)), 0);
        }
        EXPECT_EQ(Request(IPC_GETRATING), s.rating)
            << "entry " << player.CurrentIndex() << ", set " << s.setRating;
    }
    // Entry 1 was last touched several rows ago, so its 5 shows that the later changes to entry 0
    // stayed there.
    EXPECT_EQ(player.Playlist()[1].rating, 5);

    player.SetPlaylist({});
    Request(IPC_SETRATING, 3);
    EXPECT_EQ(Request(IPC_GETRATING), 0) << "empty playlist";
}

// A plug-in reads the text at once; the address must point at the model's
// own copy and stay the same while the playlist does.
TEST_F(Model, TextAddressesPointIntoTheModelAndStayPut)
{
    const std::vector<PlaylistEntry>& playlist = player.Playlist();
    LRESULT file1 = Request(IPC_GETPLAYLISTFILE, 1);
    LRESULT title1 = Request(IPC_GETPLAYLISTTITLE, 1);
    // Compares addresses, not text: a pointer to a temporary copy with the same letters would fail
    // here.
    EXPECT_EQ(reinterpret_cast<const char*>(file1), playlist[1].file.c_str());
    EXPECT_EQ(reinterpret_cast<const char*>(title1), playlist[1].title.c_str());
    EXPECT_STREQ(reinterpret_cast<const char*>(file1), "C:\\Music\\02 Two.mp3");
    EXPECT_STREQ(reinterpret_cast<const char*>(title1), "Two");

    // Changes the play state, entry, rating, volume and shuffle in turn. None of them may move the
    // strings, since a plug-in may still hold the addresses.
    player.HandleCommand(WINAMP_BUTTON2);
    player.HandleCommand(WINAMP_BUTTON5);
    Request(IPC_SETRATING, 5);
    Request(IPC_SETVOLUME, 10);
    Request(IPC_SET_SHUFFLE, 1);
    EXPECT_EQ(Request(IPC_GETPLAYLISTFILE, 1), file1);
    EXPECT_EQ(Request(IPC_GETPLAYLISTTITLE, 1), title1);
    EXPECT_STREQ(reinterpret_cast<const char*>(file1), "C:\\Music\\02 Two.mp3");

    // A missing title is answered with 0 and not with the address of an empty string, while the
    // file name of the same entry is still available.
    EXPECT_EQ(Request(IPC_GETPLAYLISTTITLE, 2), 0) << "entry without #EXTINF";
    EXPECT_NE(Request(IPC_GETPLAYLISTFILE, 2), 0);
    // 3 is the first index past the end; -1 arrives as a huge unsigned value.
    for (int outside : {3, -1, 1000}) {
        EXPECT_EQ(Request(IPC_GETPLAYLISTFILE, static_cast<WPARAM>(outside)), 0) << outside;
        EXPECT_EQ(Request(IPC_GETPLAYLISTTITLE, static_cast<WPARAM>(outside)), 0) << outside;
    }
}

// The buffer is filled with a guard byte; nothing at or beyond retlen may
// change, and what is copied ends in a zero within retlen.
TEST_F(Model, ExtendedFileInfoCopiesWithinRetlen)
{
    const char kGuard = '#';
    // An answer of 1 means that the tag was found, even if it was cut short or, with retlen 0, not
    // written at all. "Blue Hours" needs 11 bytes with its zero: retlen 11 takes it whole, and
    // retlen 10 leaves nine letters and the zero. The artist of 300 characters is cut to 254 and
    // the zero.
    const struct {
        const char* name;
        const char* file;
        const char* tag;
        size_t retlen;
        LRESULT answer;
        std::string copied;  // with its zero; nothing written when empty
    } cases[] = {
        {"a tag", "C:\\Music\\01 One.mp3", "album", 255, 1, std::string("Blue Hours", 11)},
        {"an empty tag", "C:\\Music\\01 One.mp3", "genre", 255, 1, std::string(1, '\0')},
        {"a missing tag", "C:\\Music\\01 One.mp3", "year", 255, 0, ""},
        {"a tag that just fits", "C:\\Music\\01 One.mp3", "album", 11, 1,
         std::string("Blue Hours", 11)},
        {"one byte short", "C:\\Music\\01 One.mp3", "album", 10, 1, std::string("Blue Hour", 10)},
        {"retlen 1", "C:\\Music\\01 One.mp3", "album", 1, 1, std::string(1, '\0')},
        {"retlen 0", "C:\\Music\\01 One.mp3", "album", 0, 1, ""},
        {"a tag longer than the plug-in's buffer", "C:\\Music\\02 Two.mp3", "artist", 255, 1,
         kLongArtist.substr(0, 254) + '\0'},
        {"file and tag name in another case", "c:\\music\\01 ONE.mp3", "Album", 255, 1,
         std::string("Blue Hours", 11)},
        {"a file not in the playlist", "C:\\Music\\04 Four.mp3", "album", 255, 0, ""},
        {"a tag name not known", "C:\\Music\\02 Two.mp3", "colour", 255, 0, ""},
        {"no file name", nullptr, "album", 255, 0, ""},
        {"no tag name", "C:\\Music\\01 One.mp3", nullptr, 255, 0, ""},
    };
    for (const auto& c : cases) {
        // Larger than the 301 bytes of the whole artist with its zero, so a copy that ignored
        // retlen would still land inside the buffer and be seen.
        char buffer[400];
        memset(buffer, kGuard, sizeof buffer);
        extendedFileInfoStruct request = {c.file, c.tag, buffer, c.retlen};
        EXPECT_EQ(Request(IPC_GET_EXTENDED_FILE_INFO, reinterpret_cast<WPARAM>(&request)), c.answer)
            << c.name;
        EXPECT_EQ(std::string(buffer, c.copied.size()), c.copied) << c.name;
        // Where nothing is to be copied, this covers the whole buffer, so even a lone zero written
        // for a missing tag fails.
        std::string rest(buffer + c.copied.size(), sizeof buffer - c.copied.size());
        EXPECT_EQ(rest, std::string(rest.size(), kGuard)) << c.name << ": written beyond";
    }

    // The plug-in passes the address that IPC_GETPLAYLISTFILE answered.
    char buffer[256] = "";
    // The file name goes in as the model's own pointer, so the lookup must cope with a name that
    // lies in its own playlist.
    extendedFileInfoStruct request = {
        reinterpret_cast<const char*>(Request(IPC_GETPLAYLISTFILE, 1)), "title", buffer, 255};
    EXPECT_EQ(Request(IPC_GET_EXTENDED_FILE_INFO, reinterpret_cast<WPARAM>(&request)), 1);
    EXPECT_STREQ(buffer, "Two");
    EXPECT_EQ(Request(IPC_GET_EXTENDED_FILE_INFO, 0), 0) << "no request record";
}

TEST_F(Model, UnknownRequestsAndCommandsAnswerZeroAndChangeNothing)
{
    // Playing entry 1 is not the starting state, so a stray stop or a jump back to entry 0 would
    // be noticed.
    player.HandleCommand(WINAMP_BUTTON2);
    player.HandleCommand(WINAMP_BUTTON5);
    const int codes[] = {0,   1,   100, 101, 103, 107, 120, 123, 126,        200,
                         210, 213, 249, 254, 289, 291, 638, 641, 0x7FFFFFFF, -1};
    for (int code : codes) {
        // The argument is 1 and not 0, so that a code wrongly taken for a switch or a rating would
        // leave a trace in the checks below.
        EXPECT_EQ(player.HandleRequest(1, code), 0) << code;
    }
    for (int id : {0, 40000, 40002, 40043, 40049, 65535}) player.HandleCommand(id);

    EXPECT_EQ(player.CurrentIndex(), 1);
    EXPECT_EQ(player.State(), PlayState::Playing);
    // The clock has not moved since the last command, so anything but 0 would come from one of the
    // requests.
    EXPECT_EQ(player.PositionMs(), 0);
    EXPECT_EQ(player.Volume(), 200);
    EXPECT_FALSE(player.Shuffle());
    EXPECT_FALSE(player.Repeat());
    EXPECT_EQ(player.FileDialogRequests(), 0);
    EXPECT_FALSE(player.ExitRequested());
    EXPECT_EQ(player.Playlist()[1].rating, 0);
}

TEST_F(Model, FileDialogAndExitCommandsAreCounted)
{
    player.HandleCommand(WINAMP_FILE_PLAY);
    player.HandleCommand(WINAMP_FILE_PLAY);
    // The model only records these commands for a test to read: each file dialog request adds one,
    // while exit sets a flag.
    EXPECT_EQ(player.FileDialogRequests(), 2);
    EXPECT_FALSE(player.ExitRequested());
    player.HandleCommand(WINAMP_EXIT);
    EXPECT_TRUE(player.ExitRequested());
}

// The stand-in program runs for hours under a soak: with a limit the
// recording keeps only the latest messages, in order, and the counts still
// cover every one.
TEST_F(Model, ABoundedRecordingKeepsTheLatestMessagesAndCountsThemAll)
{
    // The loop sends 1000 requests and, at every tenth i from 0 to 990, a command: 1100 messages
    // against a limit of 8.
    player.receivedLimit = 8;
    for (int i = 0; i < 1000; ++i) {
        player.ReceiveRequest(false, static_cast<WPARAM>(i), IPC_GETLISTPOS);
        if (i % 10 == 0) player.ReceiveCommand(true, WINAMP_BUTTON5, 0);
    }
    EXPECT_GE(player.received.size(), 8u);
    // The recording may grow to twice the limit, so old messages need not be dropped at every new
    // one; what must hold is that at least the latest 8 are there.
    EXPECT_LE(player.received.size(), 16u);
    // 999 and 998 are not multiples of ten, so no command follows them and the last two messages
    // are both requests.
    EXPECT_EQ(player.received.back(), SentRequest(IPC_GETLISTPOS, 999));
    EXPECT_EQ(player.received[player.received.size() - 2], SentRequest(IPC_GETLISTPOS, 998));
    // The whole maps are compared, so a count under any other code would fail as well.
    EXPECT_EQ(player.requestCounts, (std::map<int, unsigned long>{{IPC_GETLISTPOS, 1000}}));
    EXPECT_EQ(player.commandCounts, (std::map<int, unsigned long>{{WINAMP_BUTTON5, 100}}));
}

// Tests force odd answers this way; the model must not act on a request
// whose answer was forced.
TEST_F(Model, AnOverrideAnswersFirstAndLeavesTheModelAlone)
{
    // Returning true makes answer the final reply; returning false passes the request on to the
    // model. 17 is neither the real playlist length, 3, nor the 0 that setting the volume gives.
    player.answerOverride = [](int code, WPARAM, LRESULT& answer) {
        if (code != IPC_SETVOLUME && code != IPC_GETLISTLENGTH) return false;
        answer = 17;
        return true;
    };
    EXPECT_EQ(Request(IPC_SETVOLUME, 3), 17);
    EXPECT_EQ(Request(IPC_GETLISTLENGTH), 17);
    // Still the starting volume: had the forced request reached the model as well, it would be 3.
    EXPECT_EQ(player.Volume(), 200);
    EXPECT_EQ(Request(IPC_SETPLAYLISTPOS, 2), 0);
    EXPECT_EQ(Request(IPC_GETLISTPOS), 2) << "requests the override declines";
}

}  // namespace

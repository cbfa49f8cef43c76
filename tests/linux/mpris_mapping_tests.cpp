// What zentrel-mpris does without a bus and a server: zentrel-web's
// state read into MPRIS values, the event stream's lines, picture paths of
// the Wine prefix and the --url option; the event stream's reader against
// a loopback socket of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "art_cache.h"
#include "event_stream_reader.h"
#include "player_state.h"
#include "web_client.h"
#include "wine_drives.h"

namespace zentrel::mpris {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A state as zentrel-web sends it, playing the first sample entry.
json PlayingState()
{
    // The tests copy this object and change single fields, so several expectations lean on its
    // numbers: position 12 keeps a "not-playing" copy paused rather than stopped, and current 0 of
    // 4 entries means there is an entry to play.
    return json::parse(R"({
        "player":{"running":true,"pid":32,"name":"Winamp player","executable":"standin-player.exe",
                  "maxVolume":255},
        "status":"playing","volume":200,"position":12,"length":754,"shuffle":false,
        "repeat":true,"rating":4,
        "track":{"nowPlaying":"The Lantern Quartet - Harbour Lights","title":"Harbour Lights",
                 "artist":"The Lantern Quartet","album":"Blue Hours","genre":"Chamber Jazz",
                 "year":"2019","track":"1","lengthText":"12:34","art":true},
        "playlist":{"count":4,"current":0},"revision":17})");
}

// Exceptions from ParsePlayerState pass straight through, which the refusal of an unknown playback
// word below relies on.
PlayerState Parsed(const json& document)
{
    return ParsePlayerState(document);
}

// ---------------------------------------------------------------- the state

TEST(MprisState, MetadataOfATaggedEntry)
{
    PlayerState state = Parsed(PlayingState());
    // The document only says that a picture exists ("art":true); the URL is set by hand here, as
    // it is no part of what zentrel-web sends.
    state.artUrl = "file:///run/art-1.jpg";
    Metadata expected;
    expected.trackId = "/org/zentrel/Remote/Track/0";
    expected.title = "Harbour Lights";
    expected.artist = {"The Lantern Quartet"};
    expected.genre = {"Chamber Jazz"};
    expected.album = "Blue Hours";
    expected.trackNumber = 1;
    expected.contentCreated = "2019";
    // MPRIS counts lengths in microseconds, so the 754 whole seconds of the state become 754 *
    // 1,000,000.
    expected.length = 754'000'000;
    expected.artUrl = "file:///run/art-1.jpg";
    EXPECT_EQ(TrackMetadata(state), expected);
    EXPECT_TRUE(state.track.art);
}

// What an entry's texts may look like, and the keys MPRIS gets from them.
TEST(MprisState, MetadataLeavesOutWhatTheEntryDoesNotSay)
{
    // Null texts, the empty genre and the length of 0 must all end as absent keys, not as empty or
    // zero values: the expected Metadata leaves those fields at their defaults.
    json untagged = PlayingState();
    untagged["track"] = json::parse(R"({"nowPlaying":"field-recording","title":null,
        "artist":null,"album":null,"genre":"","year":null,"track":"2/12","lengthText":null,
        "art":false})");
    untagged["length"] = 0;
    untagged["playlist"]["current"] = 3;

    Metadata expected;
    expected.trackId = "/org/zentrel/Remote/Track/3";
    expected.title = "field-recording";  // the player's own title for it
    expected.trackNumber = 2;            // of "2/12"
    EXPECT_EQ(TrackMetadata(Parsed(untagged)), expected);

    // With no player running there is still a track id, the NoTrack path that MPRIS reserves for
    // this, and every other key stays absent.
    Metadata nothing;
    nothing.trackId = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
    EXPECT_EQ(TrackMetadata(Parsed(json::parse(R"({"player":{"running":false},"revision":3})"))),
              nothing);
    // Index 0 is not below a count of 0, so the entry does not exist although the index is not
    // negative and the track's texts are still there.
    json empty = untagged;
    empty["playlist"] = {{"count", 0}, {"current", 0}};
    EXPECT_EQ(TrackMetadata(Parsed(empty)).trackId, nothing.trackId);
}

TEST(MprisState, PlaybackStatusTellsPausedFromStoppedByThePosition)
{
    // The position only decides when the status is "not-playing": 12 seconds in is Paused, 0 is
    // Stopped. A playing entry at 0 has just begun and stays Playing.
    const struct {
        const char* status;
        int position;
        const char* expected;
    } cases[] = {
        {"playing", 0, "Playing"},
        {"playing", 12, "Playing"},
        {"not-playing", 12, "Paused"},
        {"not-playing", 0, "Stopped"},
    };
    for (const auto& c : cases) {
        json document = PlayingState();
        document["status"] = c.status;
        document["position"] = c.position;
        EXPECT_EQ(PlaybackStatus(Parsed(document)), c.expected) << c.status << " " << c.position;
    }
}

// zentrel-web's own word on the playback wins; without it, the
// controllers' rule on the numbers.
TEST(MprisState, PlaybackStatusIsZentrelWebsWhenItSaysIt)
{
    // The first two rows contradict the position rule on purpose: paused at 0 and stopped at 12
    // would come out the other way round if the numbers still had a say.
    const struct {
        const char* status;
        int position;
        const char* playback;
        const char* expected;
    } cases[] = {
        {"not-playing", 0, "paused", "Paused"},  // paused in the first second
        {"not-playing", 12, "stopped", "Stopped"}, {"playing", 12, "playing", "Playing"},
        {"not-playing", 12, nullptr, "Paused"},    {"not-playing", 0, nullptr, "Stopped"},
    };
    for (const auto& c : cases) {
        json document = PlayingState();
        document["status"] = c.status;
        document["position"] = c.position;
        // A null playback leaves the key out altogether, which is the case where the position
        // decides.
        if (c.playback) document["playback"] = c.playback;
        EXPECT_EQ(PlaybackStatus(Parsed(document)), c.expected)
            << c.status << " " << c.position << " " << (c.playback ? c.playback : "-");
    }
    // A word outside the known ones fails the whole parse instead of falling back on the position
    // rule.
    json unknown = PlayingState();
    unknown["playback"] = "rewinding";
    EXPECT_THROW(Parsed(unknown), json::exception);
}

TEST(MprisState, TrackNumberIsTheTagsLeadingPositiveNumber)
{
    // Digits count only if the tag ends after them or a slash follows: "3/12" gives 3, "3 of 12"
    // gives nothing. Leading zeros are dropped ("07" is 7), while zero and negative numbers leave
    // the key out.
    const struct {
        const char* tag;
        std::optional<std::int32_t> number;
    } cases[] = {
        {"3", 3},
        {"3/12", 3},
        {"07", 7},
        {"-1", std::nullopt},
        {"0", std::nullopt},
        {"0/12", std::nullopt},
        {"A1", std::nullopt},
        {"3 of 12", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        json document = PlayingState();
        document["track"]["track"] = c.tag;
        EXPECT_EQ(TrackMetadata(Parsed(document)).trackNumber, c.number) << c.tag;
    }
}

// An empty playlist, or none current: nothing to play, pause, skip or
// seek, and the desktop is told when that changes.
TEST(MprisState, WithoutACurrentEntryNothingCanBePlayed)
{
    // Two separate ways to have no current entry: a playlist with nothing in it, and one that
    // still counts 4 entries but has an index of -1.
    json empty = PlayingState();
    empty["status"] = "not-playing";
    empty["position"] = 0;
    empty["playlist"] = {{"count", 0}, {"current", -1}};
    json noneCurrent = PlayingState();
    noneCurrent["playlist"]["current"] = -1;
    EXPECT_TRUE(HasCurrentEntry(Parsed(PlayingState())));
    EXPECT_FALSE(HasCurrentEntry(Parsed(empty)));
    EXPECT_FALSE(HasCurrentEntry(Parsed(noneCurrent)));

    const std::vector<std::string> changed =
        ChangedPlayerProperties(Parsed(PlayingState()), Parsed(empty));
    // Each name is searched for rather than the whole list compared, because this step from
    // playing to an empty playlist also changes other properties, such as the playback status.
    for (const char* name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"}) {
        EXPECT_NE(std::find(changed.begin(), changed.end(), name), changed.end()) << name;
    }
}

TEST(MprisState, VolumeIsTheLevelOverTheMaximumAndBack)
{
    EXPECT_DOUBLE_EQ(Volume(Parsed(PlayingState())), 200.0 / 255);
    // Levels are rounded, not cut off: 0.5 * 255 is 127.5 and becomes 128. Values outside 0 to 1
    // are held to the ends, NaN becomes 0, and 200 / 255 must come back as exactly 200 so that a
    // volume read and written back does not drift.
    const struct {
        double volume;
        int level;
    } cases[] = {
        {0.5, 128}, {0.0, 0},   {1.0, 255}, {200.0 / 255, 200},
        {-0.3, 0},  {1.7, 255}, {1e-9, 0},  {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(VolumeLevel(c.volume, 255), c.level) << c.volume;
    // The maximum belongs to the player and is not fixed at 255; on a scale of 100 the same half
    // is level 50.
    EXPECT_EQ(VolumeLevel(0.5, 100), 50);
}

TEST(MprisState, OnlyTheChangedPropertiesAreNamed)
{
    const PlayerState before = Parsed(PlayingState());
    // Builds a state that differs from the one before in exactly one place, named by a JSON
    // pointer. It starts from a new document each time, so changes never pile up from one check to
    // the next.
    auto after = [&](const char* key, const json& value) {
        json document = PlayingState();
        document[json::json_pointer(key)] = value;
        return Parsed(document);
    };
    using Names = std::vector<std::string>;
    // A moving position must not be announced as a changed property, or each second of playing
    // would send a signal; MPRIS has the Seeked signal for jumps, which PositionTracker decides on
    // further down.
    EXPECT_EQ(ChangedPlayerProperties(before, after("/position", 13)), Names{});
    EXPECT_EQ(ChangedPlayerProperties(before, after("/rating", 1)), Names{});
    EXPECT_EQ(ChangedPlayerProperties(before, after("/volume", 128)), Names{"Volume"});
    // The position is still 12, so this is Playing to Paused. The entry stays current, so none of
    // the "Can" properties may show up.
    EXPECT_EQ(ChangedPlayerProperties(before, after("/status", "not-playing")),
              Names{"PlaybackStatus"});
    EXPECT_EQ(ChangedPlayerProperties(before, after("/repeat", false)), Names{"LoopStatus"});
    EXPECT_EQ(ChangedPlayerProperties(before, after("/shuffle", true)), Names{"Shuffle"});
    // Only the track id moves here, from Track/0 to Track/1, and that alone is enough to make the
    // metadata count as changed.
    EXPECT_EQ(ChangedPlayerProperties(before, after("/playlist/current", 1)), Names{"Metadata"});
    EXPECT_EQ(ChangedPlayerProperties(before, after("/track/title", "Slow Tide")),
              Names{"Metadata"});
    // The picture's URL can arrive later than the state it belongs to, so a change in it alone has
    // to announce the metadata again.
    PlayerState withPicture = before;
    withPicture.artUrl = "file:///run/art-2.jpg";
    EXPECT_EQ(ChangedPlayerProperties(before, withPicture), Names{"Metadata"});
}

TEST(MprisState, SeekedOnlyForJumpsThatPlayingDoesNotExplain)
{
    // While playing, whole seconds leave slack: 10 to 12 in 2.2 s is normal, 10 to 40 in 0.3 s is
    // a jump. While paused there is no slack and one second either way counts. At 754, the length,
    // time passing without progress is expected, and a drop to 0 through another track or a stop
    // is no seek.
    const struct {
        const char* name;
        const char* statusBefore;
        int positionBefore;
        const char* statusAfter;
        int positionAfter;
        int currentAfter;
        double elapsed;
        bool jumped;
    } cases[] = {
        {"playing on", "playing", 10, "playing", 12, 0, 2.2, false},
        {"whole seconds lag", "playing", 10, "playing", 10, 0, 0.9, false},
        {"forward", "playing", 10, "playing", 40, 0, 0.3, true},
        {"back", "playing", 40, "playing", 10, 0, 0.3, true},
        {"paused, still", "not-playing", 30, "not-playing", 30, 0, 5.0, false},
        {"paused, moved", "not-playing", 30, "not-playing", 60, 0, 0.3, true},
        {"paused, a second on", "not-playing", 30, "not-playing", 31, 0, 0.3, true},
        {"paused, a second back", "not-playing", 30, "not-playing", 29, 0, 5.0, true},
        {"at the end", "playing", 754, "playing", 754, 0, 30.0, false},
        {"another track", "playing", 100, "playing", 0, 1, 0.3, false},
        {"stopped", "playing", 100, "not-playing", 0, 0, 0.3, false},
    };
    for (const auto& c : cases) {
        json before = PlayingState();
        before["status"] = c.statusBefore;
        before["position"] = c.positionBefore;
        json after = PlayingState();
        after["status"] = c.statusAfter;
        after["position"] = c.positionAfter;
        after["playlist"]["current"] = c.currentAfter;
        PositionTracker tracker(0.3);
        // The first state has nothing to be compared with and must never count as a jump. The
        // caller passes the time in, so the test needs no waiting; only the difference to 100.0
        // matters.
        EXPECT_FALSE(tracker.Observe(Parsed(before), 100.0)) << c.name;
        EXPECT_EQ(tracker.Observe(Parsed(after), 100.0 + c.elapsed), c.jumped) << c.name;
    }
}

// Once the whole seconds have ticked, the tracker knows the player's
// position within the poll interval, and sees jumps of a second.
TEST(MprisState, SeekedForSmallJumpsOnceTheSecondsHaveTicked)
{
    using Reports = std::vector<std::pair<double, int>>;  // (arrival, position)
    // A tick from 10 to 11 seen at 0.4 fixes the position near 11.0 at that moment. At 0.45 it is
    // therefore about 11.05, and a report of 12 must be a jump; at 1.7 it is about 12.3, so 12
    // fits. After the freeze, 5.3 gives about 15.9: 15 fits, 11 does not.
    const struct {
        const char* name;
        Reports reports;
        int jumpAt;  // index of the report that jumped; -1: none
    } cases[] = {
        {"ticking", {{0.0, 10}, {0.4, 11}, {1.42, 12}, {2.38, 13}, {3.45, 14}}, -1},
        {"ticking, states between", {{0.0, 10}, {0.4, 11}, {0.9, 11}, {1.42, 12}}, -1},
        {"a second on right after a tick", {{0.0, 10}, {0.4, 11}, {0.45, 12}}, 2},
        {"a second back", {{0.0, 10}, {0.4, 11}, {1.0, 10}}, 2},
        {"two seconds on", {{0.0, 10}, {0.4, 11}, {0.9, 13}}, 2},
        {"ticking late", {{0.0, 10}, {0.4, 11}, {1.7, 12}}, -1},
        // zentrel-web frozen for 5 s: its second may have ticked at any
        // time since, not just now.
        {"after a freeze", {{0.0, 10}, {0.4, 11}, {5.3, 15}}, -1},
        {"after a freeze, the position of before it", {{0.0, 10}, {0.4, 11}, {5.3, 11}}, 2},
    };
    for (const auto& c : cases) {
        PositionTracker tracker(0.3);
        // One tracker sees all reports of a case in order, as what it knows builds up from the
        // earlier ones. Each report is checked, so a jump flagged too early or repeated afterwards
        // fails as well.
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            json document = PlayingState();
            document["position"] = c.reports[i].second;
            // The index is cast to int so that it can be compared with -1, which no report
            // matches.
            EXPECT_EQ(tracker.Observe(Parsed(document), c.reports[i].first),
                      static_cast<int>(i) == c.jumpAt)
                << c.name << ", report " << i;
        }
    }
    // Between states the position moves on from what is known.
    PositionTracker tracker(0.3);
    // The sample starts at 12, so 13 at time 1.0 is a tick, and half a second later the estimate
    // is 13 + 0.5. Once paused at 13, the estimate stands still, even 7 seconds on.
    json document = PlayingState();
    tracker.Observe(Parsed(document), 0.0);
    document["position"] = 13;
    tracker.Observe(Parsed(document), 1.0);
    EXPECT_DOUBLE_EQ(tracker.Estimate(1.5), 13.5);
    document["status"] = "not-playing";
    tracker.Observe(Parsed(document), 2.0);
    EXPECT_DOUBLE_EQ(tracker.Estimate(9.0), 13.0);
}

TEST(MprisState, AStateWithoutItsFieldsIsRefused)
{
    // A missing player, a running player without the rest of its fields, a wrong type and a
    // document that is no object must each throw. Compare the state with "running":false above,
    // which is complete without those fields.
    for (const char* text : {R"({"revision":1})", R"({"player":{"running":true},"revision":1})",
                             R"({"player":{"running":"yes"},"revision":1})", "[]"}) {
        EXPECT_THROW(ParsePlayerState(json::parse(text)), json::exception) << text;
    }
}

// ---------------------------------------------------------------- event stream

TEST(MprisEventStream, EventsAreTheSameHoweverTheTextIsCut)
{
    // The text mixes both line ends, a comment line, a field without the space after its colon and
    // an unknown field, so that a cut can fall inside each of them.
    const std::string text =
        ": keep-alive\n"
        "event: state\r\n"
        "id: 17\n"
        "data: {\"a\":1}\n"
        "\n"
        "data: first\n"
        "data:second\n"
        "unknown: field\n"
        "\n"
        "event: state\n"
        "\n";  // no data: no event
    // Both ends are included: at 0 and at the full size one of the two pieces is empty. Some cut
    // also falls between "\r" and "\n", which must not be read as two line ends, since an empty
    // line closes an event.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        EventStreamParser parser;
        std::vector<ServerSentEvent> events = parser.Feed(text.substr(0, cut));
        for (ServerSentEvent& event : parser.Feed(text.substr(cut))) events.push_back(event);
        // The last block has a type but no data, so it yields nothing and the count stays at 2.
        ASSERT_EQ(events.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(events[0].type, "state");
        EXPECT_EQ(events[0].id, "17");
        EXPECT_EQ(events[0].data, "{\"a\":1}");
        // The type does not carry over from the event before: without an event line it is
        // "message" again. Several data lines are joined by a newline.
        EXPECT_EQ(events[1].type, "message");
        EXPECT_EQ(events[1].data, "first\nsecond");
    }
}

TEST(MprisEventStream, ALineOrAnEventBeyondTheLimitIsRefused)
{
    // With a limit of 1024, the single line of 6 + 1200 characters is too long by itself. In the
    // last case each line has only 606 characters and would pass; it is their 1200 characters of
    // data together that go beyond. None of the texts has the empty line that ends an event, so
    // the refusal has to come while the event is still being gathered.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a line without its end", std::string(2000, 'x')},
        {"a long line in pieces", "data: " + std::string(600, 'x') + std::string(600, 'y')},
        {"data lines that add up",
         "data: " + std::string(600, 'x') + "\ndata: " + std::string(600, 'y') + "\n"},
    };
    for (const auto& c : cases) {
        EventStreamParser parser(1024);
        EXPECT_THROW(
            {
                // Fed in pieces, as the stream comes.
                for (std::size_t at = 0; at < c.text.size(); at += 100)
                    parser.Feed(std::string_view(c.text).substr(at, 100));
            },
            EventTooLong)
            << c.name;
    }
    // Up to the limit, an event passes.
    EventStreamParser parser(1024);
    // The line is 1006 characters with its field name, still under 1024.
    const auto events = parser.Feed("data: " + std::string(1000, 'x') + "\n\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.size(), 1000u);
}

// A loopback port of the test's own, bound but not listening until the
// test says so: connections to it are refused meanwhile.
class MprisEventStreamReader : public ::testing::Test {
  protected:
    using tcp = boost::asio::ip::tcp;

    MprisEventStreamReader() : acceptor_(io_), peer_(io_)
    {
        acceptor_.open(tcp::v4());
        // Port 0 lets the system choose a free port. Without a listen() call, the port is held but
        // connections to it fail at once.
        acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
        // The client can only be made here, as its URL needs the port that bind() has just been
        // given; this is why web_ is an optional.
        web_.emplace(ParseWebUrl("http://127.0.0.1:" +
                                 std::to_string(acceptor_.local_endpoint().port()) + "/"),
                     std::nullopt);
    }

    // Runs the loop until done() holds, or until nothing has happened for
    // a while (the bound of a test that fails).
    template <class Condition>
    bool RunUntil(Condition done)
    {
        // run_one_for returns 0 when no handler ran within the ten seconds or when the loop has no
        // work left. The ten seconds start anew after each handler, so they limit silence, not the
        // total time. The condition is asked once more at the end, as its state may have changed
        // last.
        while (!done()) {
            if (io_.run_one_for(std::chrono::seconds(10)) == 0) return done();
        }
        return true;
    }

    // Takes a single connection into peer_. The handler only runs while RunUntil drives the loop,
    // so accepted_ stays false until then.
    void Accept()
    {
        acceptor_.listen();
        acceptor_.async_accept(peer_,
                               [this](boost::system::error_code error) { accepted_ = !error; });
    }

    // Declared before the acceptor and the socket because both are built on it: members are made
    // in this order and destroyed in the reverse one.
    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    tcp::socket peer_;
    bool accepted_ = false;
    std::optional<WebClient> web_;
    std::vector<std::string> lost_;
    // Only the loss of a stream is recorded, with its reason, in lost_; events and the other
    // message are ignored by these tests.
    EventStreamReader::Handlers handlers_{[](const ServerSentEvent&) {},
                                          [this](const std::string& why) { lost_.push_back(why); },
                                          [](const std::string&) {}};
};

// zentrel-web back after an outage: the state read that finds it must not
// leave the stream waiting out a delay that grew meanwhile.
TEST_F(MprisEventStreamReader, AnAnswerElsewhereRetriesTheStreamAtOnce)
{
    EventStreamReader::Settings settings;
    // An hour is far beyond the ten seconds that RunUntil waits, so a connection seen in time
    // cannot come from the retry timer running out.
    settings.firstRetryDelay = std::chrono::hours(1);
    settings.longestRetryDelay = std::chrono::hours(1);
    EventStreamReader reader(io_, *web_, handlers_, settings);
    reader.Start();
    ASSERT_TRUE(RunUntil([&] { return reader.WaitingToRetry(); })) << "the attempt did not fail";

    // Listening has to come first. A retry against the port while it still refuses would fail
    // again and leave the reader waiting for another hour.
    Accept();
    reader.ServerAnswered();
    EXPECT_TRUE(RunUntil([&] { return accepted_; })) << "the stream waits for its delay";
    EXPECT_FALSE(reader.WaitingToRetry());
}

TEST_F(MprisEventStreamReader, AStreamWithoutLineBreaksIsDropped)
{
    EventStreamReader::Settings settings;
    // Keeps the reader from connecting again during the test once it has dropped the stream.
    settings.firstRetryDelay = std::chrono::hours(1);
    settings.longestEvent = 4096;
    EventStreamReader reader(io_, *web_, handlers_, settings);
    Accept();
    reader.Start();
    ASSERT_TRUE(RunUntil([&] { return accepted_; }));
    // The headers make this a valid event stream, and without a content length the body lasts
    // until the connection closes. The 64 KiB of data without a line end are sixteen times the
    // longest event allowed above.
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
        "data: " +
        std::string(64 * 1024, 'x');
    // The buffer only refers to answer, which must stay alive while the loop runs below. The
    // result of the write is ignored because the reader may close the connection before everything
    // is sent.
    boost::asio::async_write(peer_, boost::asio::buffer(answer),
                             [](boost::system::error_code, std::size_t) {});
    ASSERT_TRUE(RunUntil([&] { return !lost_.empty(); })) << "the stream was kept";
    EXPECT_NE(lost_[0].find("too long"), std::string::npos) << lost_[0];
}

// ---------------------------------------------------------------- Wine paths

class MprisFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The seed and the fixture's address make up the name, to keep the folders of different
        // tests apart.
        prefix_ =
            fs::temp_directory_path() /
            ("mpris-drives-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(prefix_ / "dosdevices");
        fs::create_directories(prefix_ / "drive_c");
        // Wine keeps its drive letters as symbolic links in dosdevices. The target of c: is
        // relative to that folder, and q: points to a folder that is expected not to exist, for a
        // drive whose target is missing.
        fs::create_symlink("/", prefix_ / "dosdevices" / "z:");
        fs::create_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
        fs::create_symlink("/srv/music", prefix_ / "dosdevices" / "q:");
    }
    void TearDown() override
    {
        // remove_all deletes symbolic links themselves and does not follow them. This matters
        // here, as z: points to the root of the file system.
        fs::remove_all(prefix_);
    }
    fs::path prefix_;
};

TEST_F(MprisFiles, PathsOnDriveLettersBecomeLinuxPaths)
{
    const WineDrives drives(prefix_);
    fs::create_directories(prefix_ / "drive_c/users/me");
    fs::create_directories(prefix_ / "samples");
    std::ofstream(prefix_ / "drive_c/users/me/folder.jpg") << "picture";
    std::ofstream(prefix_ / "samples/Blue Hours.jpg") << "picture";
    std::ofstream(prefix_ / "b.jpg") << "picture";
    // z: is /: the fixture's own folder through it.
    std::string onZ = "Z:" + prefix_.string();
    // Turns the fixture's path into the Windows form, for example /tmp/x into Z:\tmp\x.
    std::replace(onZ.begin(), onZ.end(), '/', '\\');
    // Results lead to the real folder, drive_c, not through the dosdevices link, and ".." is
    // resolved. Network shares, names without a drive and a bare drive letter have no Linux path.
    const struct {
        std::string windows;
        std::optional<fs::path> linux;
    } cases[] = {
        {onZ + R"(\samples\Blue Hours.jpg)", prefix_ / "samples/Blue Hours.jpg"},
        {onZ + R"(\samples\..\b.jpg)", prefix_ / "b.jpg"},
        {R"(C:\users\me\folder.jpg)", prefix_ / "drive_c/users/me/folder.jpg"},
        {R"(Q:\Jazz\folder.jpg)", std::nullopt},  // a drive whose folder is not there
        {R"(X:\no\such\drive.jpg)", std::nullopt},
        {R"(\\server\share\folder.jpg)", std::nullopt},
        {R"(folder.jpg)", std::nullopt},
        {R"(Z:)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(drives.LinuxPath(c.windows), c.linux) << c.windows;
}

// The player names files in any case, as Windows allows; the desktop needs
// the name as it is on disk, or no file at all.
TEST_F(MprisFiles, EachPartIsFoundAsWineFindsItWhateverItsCase)
{
    // Made before the files exist: the names are looked up on disk when LinuxPath is called, not
    // when the drives are read.
    const WineDrives drives(prefix_);
    fs::create_directories(prefix_ / "drive_c/Music/CaseDir");
    std::ofstream(prefix_ / "drive_c/Music/CaseDir/Folder.jpg") << "picture";
    std::ofstream(prefix_ / "drive_c/Music/CaseDir/cover.JPG") << "picture";
    const fs::path caseDir = prefix_ / "drive_c/Music/CaseDir";
    // The answer carries the case found on disk for folders and file alike, so
    // MUSIC\CASEDIR\folder.jpg becomes Music/CaseDir/Folder.jpg. A part that matches nothing in
    // any case gives no path, rather than a guess.
    const struct {
        const char* windows;
        std::optional<fs::path> linux;
    } cases[] = {
        {R"(C:\Music\CaseDir\Folder.jpg)", caseDir / "Folder.jpg"},
        {R"(C:\Music\CaseDir\folder.jpg)", caseDir / "Folder.jpg"},
        {R"(C:\MUSIC\CASEDIR\folder.jpg)", caseDir / "Folder.jpg"},
        {R"(c:\music\casedir\COVER.jpg)", caseDir / "cover.JPG"},
        {R"(C:\Music\CaseDir\back.jpg)", std::nullopt},
        {R"(C:\Music\OtherDir\folder.jpg)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(drives.LinuxPath(c.windows), c.linux) << c.windows;
}

TEST(MprisFileUrl, EscapesWhatAUrlCannotHold)
{
    EXPECT_EQ(FileUrl("/work/samples/Blue Hours.jpg"), "file:///work/samples/Blue%20Hours.jpg");
    // The percent sign must itself be escaped, or it would be read as the start of an escape. "#"
    // and "?" would otherwise cut the path off as a fragment or a query. Slashes stay as they are.
    EXPECT_EQ(FileUrl("/m/50% #1?.jpg"), "file:///m/50%25%20%231%3F.jpg");
}

// Pictures go only into a folder that no other user can write to or
// replace.
TEST_F(MprisFiles, PicturesGoOnlyIntoAFolderOfTheUsersAlone)
{
    ::setenv("XDG_RUNTIME_DIR", prefix_.c_str(), 1);
    // Named, but made only for a picture: a cache without one leaves
    // nothing behind.
    const std::optional<fs::path> made = ArtCache::PrivateFolder("fresh");
    ASSERT_EQ(made, prefix_ / "zentrel-mpris-fresh");
    EXPECT_FALSE(fs::exists(*made));
    {
        const WebClient web(ParseWebUrl("http://127.0.0.1:1/"), std::nullopt);
        boost::asio::io_context io;
        ArtCache cache(io, web, made, [](const std::string&) {});
        PlayerState noPicture = Parsed(PlayingState());
        // Without a picture there is nothing to fetch, so the cache has no reason to contact the
        // server or to make its folder.
        noPicture.track.art = false;
        EXPECT_EQ(cache.UrlFor(noPicture), std::nullopt);
    }
    EXPECT_FALSE(fs::exists(*made));
    fs::create_directory(*made);
    // The mode a new folder gets depends on the process's umask, so the rights are set explicitly
    // to those of the owner alone.
    fs::permissions(*made, fs::perms::owner_all);
    EXPECT_EQ(ArtCache::PrivateFolder("fresh"), made);  // again, as it is

    fs::create_directory(prefix_ / "zentrel-mpris-shared");
    fs::permissions(prefix_ / "zentrel-mpris-shared", fs::perms::all);
    EXPECT_EQ(ArtCache::PrivateFolder("shared"), std::nullopt);

    // The target is the very folder accepted above; it is refused here only because the name is a
    // link, which could later lead somewhere else.
    fs::create_directory_symlink(*made, prefix_ / "zentrel-mpris-link");
    EXPECT_EQ(ArtCache::PrivateFolder("link"), std::nullopt);

    std::ofstream(prefix_ / "zentrel-mpris-file") << "not a folder";
    EXPECT_EQ(ArtCache::PrivateFolder("file"), std::nullopt);
}

// ---------------------------------------------------------------- --url and --token-file

TEST_F(MprisFiles, AnEmptyTokenFileIsToldFromAnUnreadableOne)
{
    // The unnamed stream is destroyed at the end of the statement, so the file is created and
    // closed before it is read.
    std::ofstream(prefix_ / "empty.txt");
    // A line end alone is no token: the "\r" must be dropped before the check, or this file would
    // yield a token of one invisible character.
    std::ofstream(prefix_ / "blank-line.txt") << "\r\n";
    std::ofstream(prefix_ / "token.txt") << "0123456789abcdef\r\nsecond line\n";
    const struct {
        fs::path file;
        const char* says;
    } cases[] = {
        {prefix_ / "empty.txt", "is empty"},
        {prefix_ / "blank-line.txt", "is empty"},
        {prefix_ / "missing.txt", "cannot read"},
    };
    for (const auto& c : cases) {
        try {
            ReadTokenFile(c.file.string());
            // Reached only if no exception came, which would mean that a file without a token was
            // accepted.
            ADD_FAILURE() << c.file << " was read";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
                << c.file << ": " << error.what();
        }
    }
    // Only the first line counts, without its Windows line end.
    EXPECT_EQ(ReadTokenFile((prefix_ / "token.txt").string()), "0123456789abcdef");
}

TEST(MprisUrl, TheServersAddressAndPath)
{
    // Brackets around an IPv6 address are dropped from the host that is connected to but kept in
    // the Host header. A missing port becomes 80 and is then left out of the header, and the base
    // path always ends in a slash, so /zentrel becomes /zentrel/.
    const struct {
        const char* url;
        const char* host;
        const char* port;
        const char* basePath;
        const char* hostHeader;
    } cases[] = {
        {"http://127.0.0.1:8642/", "127.0.0.1", "8642", "/", "127.0.0.1:8642"},
        {"http://localhost:8642", "localhost", "8642", "/", "localhost:8642"},
        {"http://[::1]:9000/zentrel", "::1", "9000", "/zentrel/", "[::1]:9000"},
        {"http://player.lan/", "player.lan", "80", "/", "player.lan"},
    };
    for (const auto& c : cases) {
        const WebAddress address = ParseWebUrl(c.url);
        EXPECT_EQ(address.host, c.host) << c.url;
        EXPECT_EQ(address.port, c.port) << c.url;
        EXPECT_EQ(address.basePath, c.basePath) << c.url;
        EXPECT_EQ(address.hostHeader, c.hostHeader) << c.url;
    }
    // Refused are a missing or different scheme, an empty host, port 0, a port with a letter in
    // it, user data and a query; all must throw invalid_argument rather than be ignored in part.
    for (const char* bad : {"", "127.0.0.1:8642", "https://127.0.0.1:8642/", "http://",
                            "http://127.0.0.1:0/", "http://u:p@127.0.0.1:8642/",
                            "http://127.0.0.1:8642/?token=x", "http://127.0.0.1:86x42/"}) {
        EXPECT_THROW(ParseWebUrl(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace zentrel::mpris

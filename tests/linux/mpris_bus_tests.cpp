// zentrel-mpris as the desktop meets it: on a private session bus (each test
// runs under dbus-run-session), against the stand-in player with the real
// plug-in and the real zentrel-web under Wine, driven by playerctl,
// dbus-send and gdbus. What the player received is read from its --log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sdbus-c++/sdbus-c++.h>

#include "testkit/linux_child.h"
#include "support/eventually.h"
#include "support/web_stand_in.h"

namespace zentrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = ZENTREL_SOURCE_DIR;
const std::string kWindowsBuildDir = WINDOWS_BUILD_DIR;
const std::string kMpris = MPRIS_PROGRAM;
const std::string kBusName = "org.mpris.MediaPlayer2.zentrel";
const std::string kObjectPath = "/org/mpris/MediaPlayer2";

std::vector<std::string> WindowsProgram(const std::string& program,
                                        const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{kSourceDir + "/cmake/wine-run", kWindowsBuildDir + "/wineprefix",
                                  kWindowsBuildDir + "/bin/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

RunResult Playerctl(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"playerctl", "--player=zentrel"});
    return RunProgram(arguments);
}

// playerctl's answer without its line end.
std::string Ask(const std::vector<std::string>& arguments)
{
    std::string output = Playerctl(arguments).output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

bool NameOnBus()
{
    const RunResult players = RunProgram({"playerctl", "--list-all"});
    std::istringstream lines(players.output);
    for (std::string line; std::getline(lines, line);) {
        if (line == "zentrel") return true;
    }
    return false;
}

// A log line of the player that changes something: a command, or a
// request that sets (jump, playlist position, volume, shuffle, repeat,
// rating), without its answer: "sent command 40046", "sent request 122(128)".
std::optional<std::string> PlayerChange(const std::string& line)
{
    static const std::regex change(
        R"(^((sent|posted) (command \d+|request (102|106|121|122|252|253|639)\((-?\d+)\))))");
    std::smatch match;
    if (!std::regex_search(line, match, change)) return std::nullopt;
    if (match[5] == "-666") return std::nullopt;  // the volume query
    return match[1].str();
}

// The Linux process of a Windows program that a Child started: the one of
// its process group whose command line names the program.
pid_t WindowsProcessOf(const Child& child, const std::string& program)
{
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (::getpgid(pid) != child.Pid()) continue;
        std::ifstream file(entry.path() / "cmdline");
        const std::string cmdline((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
        if (cmdline.find(program) != std::string::npos &&
            cmdline.find("wine-run") == std::string::npos)
            return pid;
    }
    return -1;
}

// A process frozen as a hung program is (kill -STOP), and thawed again
// however the test ends.
class Frozen {
  public:
    explicit Frozen(pid_t pid) : pid_(pid)
    {
        ::kill(pid_, SIGSTOP);
    }
    ~Frozen()
    {
        Thaw();
    }
    void Thaw()
    {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        pid_ = -1;
    }

  private:
    pid_t pid_;
};

class Mpris : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("DISPLAY") && std::getenv("WINEPREFIX"))
            << "run through scripts/test: the tests need its Wine session";
        ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
        runtimeDir_ = fs::temp_directory_path() / ("mpris-test-" + std::to_string(::getpid()));
        fs::create_directories(runtimeDir_);
        fs::permissions(runtimeDir_, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);

        StartPlayer();
        StartWeb("127.0.0.1:0");
        StartMpris();
        ASSERT_TRUE(Eventually(NameOnBus)) << "zentrel-mpris did not take " << kBusName;
    }

    void TearDown() override
    {
        if (HasFailure()) {
            for (const auto& [name, child] :
                 {std::pair{"zentrel-mpris", mpris_.get()}, std::pair{"zentrel-web", web_.get()}}) {
                if (!child) continue;
                for (const std::string& line : child->Lines())
                    std::cerr << name << ": " << line << "\n";
            }
        }
        mpris_.reset();
        web_.reset();
        player_.reset();
        std::error_code ignored;
        fs::remove_all(runtimeDir_, ignored);
    }

    void StartPlayer(const std::string& playlist = kSourceDir + "/samples/playlist.m3u")
    {
        player_ = std::make_unique<Child>(
            WindowsProgram("standin-player.exe", {"--playlist", playlist, "--log", "--play"}));
        ASSERT_TRUE(player_->WaitForLine([](const std::string& l) { return l == "ready"; }))
            << "the stand-in player did not start";
        changesSeen_ = 0;
    }

    // Listens where asked; port 0 is a free one, which url_ then names.
    void StartWeb(const std::string& listen, std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments{"--listen", listen, "--poll", "50"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        web_ = std::make_unique<Child>(WindowsProgram("zentrel-web.exe", arguments));
        const std::optional<std::string> ready = web_->WaitForLineWith("listening on http://");
        ASSERT_TRUE(ready) << "zentrel-web did not start";
        // "listening on http://ADDRESS:PORT/"
        const std::size_t colon = ready->rfind(':');
        port_ = ready->substr(colon + 1, ready->find('/', colon) - colon - 1);
        url_ = "http://127.0.0.1:" + port_ + "/";
    }

    void StartMpris(std::vector<std::string> more = {})
    {
        std::vector<std::string> argv{kMpris, "--url", url_};
        argv.insert(argv.end(), more.begin(), more.end());
        mpris_ = std::make_unique<Child>(argv);
    }

    // The changes the player received since the last call, waiting until
    // there are at least `count`.
    std::vector<std::string> NewPlayerChanges(std::size_t count)
    {
        std::vector<std::string> changes;
        Eventually(
            [&] {
                changes.clear();
                for (const std::string& line : player_->Lines()) {
                    if (auto change = PlayerChange(line)) changes.push_back(*change);
                }
                return changes.size() >= changesSeen_ + count;
            },
            10s);
        std::vector<std::string> fresh(changes.begin() + std::min(changesSeen_, changes.size()),
                                       changes.end());
        changesSeen_ = changes.size();
        return fresh;
    }

    // Something the player surely receives, after which nothing else may
    // have arrived: the proof that a refused request sent nothing.
    void ExpectNothingBefore(const std::vector<std::string>& fence, const std::string& change)
    {
        ASSERT_EQ(Playerctl(fence).exitCode, 0);
        EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{change});
    }

    fs::path runtimeDir_;
    std::unique_ptr<Child> player_;
    std::unique_ptr<Child> web_;
    std::unique_ptr<Child> mpris_;
    std::string port_;
    std::string url_;
    std::size_t changesSeen_ = 0;
};

// ---------------------------------------------------------------- the root interface

TEST_F(Mpris, ListsItselfAndDescribesThePlayer)
{
    EXPECT_TRUE(NameOnBus());
    const RunResult root = RunProgram(
        {"gdbus", "call", "--session", "--dest", kBusName, "--object-path", kObjectPath, "--method",
         "org.freedesktop.DBus.Properties.GetAll", "org.mpris.MediaPlayer2"});
    ASSERT_EQ(root.exitCode, 0) << root.errors;
    for (const char* property :
         {"'Identity': <'Winamp'>", "'DesktopEntry': <'zentrel-remote-player'>",
          "'CanQuit': <true>", "'CanRaise': <false>", "'HasTrackList': <false>",
          "'SupportedUriSchemes': <@as []>", "'SupportedMimeTypes': <@as []>"}) {
        EXPECT_NE(root.output.find(property), std::string::npos) << property << "\n" << root.output;
    }
    // zentrel-web names the picture's path: no folder of pictures is made.
    EXPECT_FALSE(fs::exists(runtimeDir_ / "zentrel-mpris-zentrel"));
}

// ---------------------------------------------------------------- what is playing

TEST_F(Mpris, MetadataOfTheCurrentEntry)
{
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"mpris:trackid", "'/org/zentrel/Remote/Track/0'"},
        {"xesam:title", "Harbour Lights"},
        {"xesam:artist", "The Lantern Quartet"},
        {"xesam:genre", "Chamber Jazz"},
        {"xesam:album", "Blue Hours"},
        {"xesam:trackNumber", "1"},
        {"xesam:contentCreated", "2019"},
        {"mpris:length", "754000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ask({"metadata", c.key}), c.value) << c.key;

    // The types playerctl does not show.
    const RunResult metadata = RunProgram(
        {"gdbus", "call", "--session", "--dest", kBusName, "--object-path", kObjectPath, "--method",
         "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "Metadata"});
    for (const char* typed :
         {"'xesam:artist': <['The Lantern Quartet']>", "'xesam:genre': <['Chamber Jazz']>",
          "'xesam:trackNumber': <1>", "'mpris:length': <int64 754000000>",
          "'mpris:trackid': <objectpath '/org/zentrel/Remote/Track/0'>"}) {
        EXPECT_NE(metadata.output.find(typed), std::string::npos) << typed << "\n"
                                                                  << metadata.output;
    }

    // The picture: the album's own file, its Wine path (on z:, which maps
    // to /) turned into this system's, escaped for a URL.
    EXPECT_EQ(Ask({"metadata", "mpris:artUrl"}),
              "file://" + kSourceDir + "/samples/music/lantern-quartet/Blue%20Hours.jpg");
}

TEST_F(Mpris, FollowSeesTheTrackChange)
{
    Child follow({"playerctl", "--player=zentrel", "--follow", "metadata", "title"});
    ASSERT_TRUE(follow.WaitForLine([](const std::string& l) { return l == "Harbour Lights"; }));
    ASSERT_EQ(Playerctl({"next"}).exitCode, 0);
    EXPECT_TRUE(follow.WaitForLine([](const std::string& l) { return l == "Slow Tide"; }))
        << "playerctl --follow saw no change of title";
}

// ---------------------------------------------------------------- commands

// One after another, from the player playing the first entry 30 s in (so
// that a pause is told from a stop).
TEST_F(Mpris, PlayerctlCommandsReachThePlayer)
{
    ASSERT_EQ(Playerctl({"position", "30"}).exitCode, 0);
    NewPlayerChanges(1);
    const struct {
        const char* command;
        std::vector<std::string> received;
        const char* status;
    } cases[] = {
        {"pause", {"sent command 40046"}, "Paused"},
        {"play", {"sent command 40046"}, "Playing"},  // resumes
        {"play-pause", {"sent command 40046"}, "Paused"},
        {"play-pause", {"sent command 40046"}, "Playing"},
        {"next", {"sent command 40048"}, "Playing"},
        {"previous", {"sent command 40044"}, "Playing"},
        {"stop", {"sent command 40047"}, "Stopped"},
        {"play", {"sent command 40045"}, "Playing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult result = Playerctl({c.command});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(NewPlayerChanges(c.received.size()), c.received);
        EXPECT_TRUE(Eventually([&] { return Ask({"status"}) == c.status; }, 5s))
            << "status " << Ask({"status"}) << ", not " << c.status;
    }
}

TEST_F(Mpris, VolumeRoundsToTheNearestLevel)
{
    EXPECT_EQ(Ask({"volume"}), "0.784314");  // 200 of 255
    ASSERT_EQ(Playerctl({"volume", "0.5"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent request 122(128)"});
    EXPECT_TRUE(Eventually([] { return Ask({"volume"}) == "0.501961"; }, 5s));
}

TEST_F(Mpris, PositionAbsoluteAndRelativeWithSeeked)
{
    Child monitor({"gdbus", "monitor", "--session", "--dest", kBusName});
    ASSERT_TRUE(monitor.WaitForLineWith("Monitoring signals"));
    ASSERT_EQ(Playerctl({"pause"}).exitCode, 0);  // a position that stays put
    NewPlayerChanges(1);

    ASSERT_EQ(Playerctl({"position", "30"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent request 106(30000)"});
    EXPECT_TRUE(monitor.WaitForLineWith("Player.Seeked (int64 30000000,)"));
    EXPECT_TRUE(Eventually([] { return Ask({"position"}) == "30.000000"; }, 5s));

    ASSERT_EQ(Playerctl({"position", "10+"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent request 106(40000)"});
    EXPECT_TRUE(monitor.WaitForLineWith("Player.Seeked (int64 40000000,)"));

    // A second either way is a jump too, paused.
    ASSERT_EQ(Playerctl({"position", "1+"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent request 106(41000)"});
    EXPECT_TRUE(monitor.WaitForLineWith("Player.Seeked (int64 41000000,)"));
    ASSERT_EQ(Playerctl({"position", "1-"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent request 106(40000)"});
    EXPECT_TRUE(monitor.WaitForLineWith("Player.Seeked (int64 40000000,)"));

    // MPRIS: a seek past the end goes to the next track.
    ASSERT_EQ(Playerctl({"position", "800+"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent command 40048"});
}

// Playing, a seek of a second is told too; and an entry without a length
// has its seek held to the longest the plug-in carries, not refused.
TEST_F(Mpris, SmallSeeksWhilePlayingAndSeeksWithoutALength)
{
    Child monitor({"gdbus", "monitor", "--session", "--dest", kBusName});
    ASSERT_TRUE(monitor.WaitForLineWith("Monitoring signals"));
    ASSERT_EQ(Playerctl({"position", "30"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent request 106(30000)"});
    EXPECT_TRUE(monitor.WaitForLineWith("Player.Seeked (int64 30000000,)"));
    for (const char* offset : {"2+", "1+", "1-"}) {
        const std::size_t seen = monitor.Lines().size();
        ASSERT_EQ(Playerctl({"position", offset}).exitCode, 0) << offset;
        NewPlayerChanges(1);
        EXPECT_TRUE(monitor.WaitForLine([&,
                                         index = std::size_t{0}](const std::string& line) mutable {
            return index++ >= seen && line.find("Player.Seeked") != std::string::npos;
        })) << "no Seeked for "
            << offset;
    }

    // The last entry has no length in the playlist.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Playerctl({"next"}).exitCode, 0);
        NewPlayerChanges(1);
    }
    ASSERT_TRUE(Eventually(
        [] {
            return Ask({"metadata", "mpris:trackid"}) == "'/org/zentrel/Remote/Track/3'";
        },
        5s))
        << Ask({"metadata", "mpris:trackid"});
    const RunResult far =
        RunProgram({"dbus-send", "--session", "--print-reply", "--dest=" + kBusName, kObjectPath,
                    "org.mpris.MediaPlayer2.Player.Seek", "int64:5000000000000"});
    EXPECT_EQ(far.exitCode, 0) << far.errors;
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent request 106(2147483000)"});
}

TEST_F(Mpris, ShuffleAndLoop)
{
    ASSERT_EQ(Playerctl({"shuffle", "On"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent request 252(1)"});
    EXPECT_TRUE(Eventually([] { return Ask({"shuffle"}) == "On"; }, 5s));

    ASSERT_EQ(Playerctl({"loop", "Playlist"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent request 253(1)"});
    EXPECT_TRUE(Eventually([] { return Ask({"loop"}) == "Playlist"; }, 5s));

    // The player cannot repeat one track: refused, and nothing is sent.
    const RunResult track = Playerctl({"loop", "Track"});
    EXPECT_NE(track.errors.find("org.zentrel.Remote.Error.NotSupported"), std::string::npos)
        << track.errors;
    ExpectNothingBefore({"loop", "None"}, "sent request 253(0)");
    EXPECT_TRUE(Eventually([] { return Ask({"loop"}) == "None"; }, 5s));
}

// With nothing in the playlist there is nothing to play, pause, skip or
// seek: the desktop is told so, and Play sends nothing.
TEST_F(Mpris, AnEmptyPlaylistOffersNoControls)
{
    const fs::path empty = runtimeDir_ / "empty.m3u";
    std::ofstream(empty) << "#EXTM3U\n";
    mpris_.reset();
    web_.reset();
    player_.reset();
    StartPlayer(empty.string());
    StartWeb("127.0.0.1:0");
    StartMpris();
    ASSERT_TRUE(Eventually(NameOnBus));
    const RunResult player = RunProgram(
        {"gdbus", "call", "--session", "--dest", kBusName, "--object-path", kObjectPath, "--method",
         "org.freedesktop.DBus.Properties.GetAll", "org.mpris.MediaPlayer2.Player"});
    ASSERT_EQ(player.exitCode, 0) << player.errors;
    for (const char* property :
         {"'CanPlay': <false>", "'CanPause': <false>", "'CanGoNext': <false>",
          "'CanGoPrevious': <false>", "'CanSeek': <false>", "'CanControl': <true>"}) {
        EXPECT_NE(player.output.find(property), std::string::npos) << property << "\n"
                                                                   << player.output;
    }
    // playerctl itself refuses when CanPlay is false: the call goes directly.
    const RunResult play =
        RunProgram({"dbus-send", "--session", "--print-reply", "--dest=" + kBusName, kObjectPath,
                    "org.mpris.MediaPlayer2.Player.Play"});
    EXPECT_EQ(play.exitCode, 0) << play.errors;
    ExpectNothingBefore({"volume", "0.5"}, "sent request 122(128)");
}

// PropertiesChanged carries what changed and nothing else.
TEST_F(Mpris, PropertiesChangedNamesOnlyWhatChanged)
{
    ASSERT_EQ(Playerctl({"position", "30"}).exitCode, 0);  // so that a pause is not a stop
    NewPlayerChanges(1);
    Child monitor({"gdbus", "monitor", "--session", "--dest", kBusName});
    ASSERT_TRUE(monitor.WaitForLineWith("Monitoring signals"));
    auto nextChange = [&monitor, seen = std::size_t{0}]() mutable -> std::string {
        std::optional<std::string> line;
        monitor.WaitForLine(
            [&, index = std::size_t{0}](const std::string& l) mutable {
                if (l.find("PropertiesChanged") == std::string::npos || index++ < seen) {
                    return false;
                }
                line = l;
                return true;
            },
            10s);
        ++seen;
        return line.value_or("(none)");
    };

    ASSERT_EQ(Playerctl({"volume", "0.5"}).exitCode, 0);
    const std::string volume = nextChange();
    EXPECT_NE(volume.find("{'Volume': <0.50196078431372548>}"), std::string::npos) << volume;

    ASSERT_EQ(Playerctl({"pause"}).exitCode, 0);
    const std::string pause = nextChange();
    EXPECT_NE(pause.find("{'PlaybackStatus': <'Paused'>}"), std::string::npos) << pause;

    ASSERT_EQ(Playerctl({"play"}).exitCode, 0);
    const std::string play = nextChange();
    EXPECT_NE(play.find("{'PlaybackStatus': <'Playing'>}"), std::string::npos) << play;

    ASSERT_EQ(Playerctl({"next"}).exitCode, 0);
    const std::string next = nextChange();
    EXPECT_NE(next.find("'Metadata': <{"), std::string::npos) << next;
    EXPECT_NE(next.find("'/org/zentrel/Remote/Track/1'"), std::string::npos) << next;
    EXPECT_EQ(next.find("PlaybackStatus"), std::string::npos) << next;
    EXPECT_EQ(next.find("Volume"), std::string::npos) << next;
}

// ---------------------------------------------------------------- coming and going

// Quit closes the player; its name then leaves the bus, and comes back
// with the next player.
TEST_F(Mpris, TheNameFollowsThePlayer)
{
    const RunResult quit =
        RunProgram({"gdbus", "call", "--session", "--dest", kBusName, "--object-path", kObjectPath,
                    "--method", "org.mpris.MediaPlayer2.Quit"});
    ASSERT_EQ(quit.exitCode, 0) << quit.errors;
    EXPECT_TRUE(player_->WaitForExit(10s)) << "the player did not exit";
    EXPECT_TRUE(Eventually([] { return !NameOnBus(); })) << "the name stayed on the bus";

    StartPlayer();
    EXPECT_TRUE(Eventually(NameOnBus)) << "the name did not come back";
    EXPECT_TRUE(Eventually([] { return Ask({"status"}) == "Playing"; }, 5s));
}

TEST_F(Mpris, ReconnectsWhenZentrelWebRestarts)
{
    const std::string port = port_;
    web_->Kill();
    EXPECT_TRUE(Eventually([] { return !NameOnBus(); })) << "the name stayed without zentrel-web";

    StartWeb("127.0.0.1:" + port);
    ASSERT_TRUE(Eventually(NameOnBus)) << "zentrel-mpris did not come back";
    ASSERT_EQ(Playerctl({"next"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent command 40048"});
    EXPECT_TRUE(mpris_->Lines().size() > 0);
}

// ---------------------------------------------------------------- a peer that does not answer

// With zentrel-web frozen, the desktop is still answered at once from the
// latest state, a command fails within its limit with an error that says
// why, and the name leaves the bus until zentrel-web answers again.
TEST_F(Mpris, AFrozenZentrelWebHoldsNoCallerUp)
{
    const pid_t webProcess = WindowsProcessOf(*web_, "zentrel-web.exe");
    ASSERT_GT(webProcess, 0) << "no Linux process of zentrel-web";
    ASSERT_TRUE(Eventually([] { return Ask({"status"}) == "Playing"; }, 5s));
    Frozen frozen(webProcess);

    // The command on a connection of its own, answered in the background.
    auto commands = sdbus::createSessionBusConnection();
    auto commandProxy = sdbus::createProxy(*commands, kBusName, kObjectPath);
    std::atomic<bool> commandAnswered{false};
    std::string commandError;
    std::mutex errorMutex;
    commandProxy->callMethodAsync("PlayPause")
        .onInterface("org.mpris.MediaPlayer2.Player")
        .uponReplyInvoke([&](const sdbus::Error* error) {
            std::lock_guard<std::mutex> lock(errorMutex);
            commandError = error ? error->getName() + ": " + error->getMessage() : "none";
            commandAnswered = true;
        });
    commands->enterEventLoopAsync();

    // Meanwhile, what a panel asks: answered before the command is.
    auto queries = sdbus::createSessionBusConnection();
    auto queryProxy = sdbus::createProxy(*queries, kBusName, kObjectPath);
    sdbus::Variant status, position;
    queryProxy->callMethod("Get")
        .onInterface("org.freedesktop.DBus.Properties")
        .withArguments("org.mpris.MediaPlayer2.Player", "PlaybackStatus")
        .storeResultsTo(status);
    queryProxy->callMethod("Get")
        .onInterface("org.freedesktop.DBus.Properties")
        .withArguments("org.mpris.MediaPlayer2.Player", "Position")
        .storeResultsTo(position);
    queryProxy->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer");
    EXPECT_FALSE(commandAnswered) << "the queries waited for the command";
    EXPECT_EQ(status.get<std::string>(), "Playing");
    EXPECT_GT(position.get<std::int64_t>(), 0);

    EXPECT_TRUE(Eventually([&] { return commandAnswered.load(); }));
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        EXPECT_NE(commandError.find("org.zentrel.Remote.Error.NotAnswering"), std::string::npos)
            << commandError;
        EXPECT_NE(commandError.find("did not answer"), std::string::npos) << commandError;
    }
    commands->leaveEventLoop();

    EXPECT_TRUE(Eventually([] { return !NameOnBus(); })) << "the name stayed while frozen";
    frozen.Thaw();
    EXPECT_TRUE(Eventually(NameOnBus)) << "the name did not come back";
    ASSERT_EQ(Playerctl({"next"}).exitCode, 0);
    // The play-pause that zentrel-web read before it froze may come first.
    const std::vector<std::string> changes = NewPlayerChanges(1);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), "sent command 40048");
}

// A command that the desktop was told failed stays undone: with
// zentrel-web frozen each one fails after its limit, and after the thaw
// zentrel-web drops them, past their time, instead of sending them all.
TEST_F(Mpris, ACommandToldFailedIsNeverCarriedOutLater)
{
    const pid_t webProcess = WindowsProcessOf(*web_, "zentrel-web.exe");
    ASSERT_GT(webProcess, 0) << "no Linux process of zentrel-web";
    Frozen frozen(webProcess);
    for (int i = 0; i < 3; ++i) {
        const RunResult result = Playerctl({"play-pause"});
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.errors.find("org.zentrel.Remote.Error.NotAnswering"), std::string::npos)
            << result.errors;
    }
    frozen.Thaw();
    // A command answered only once carried out; one that fails is not.
    ASSERT_TRUE(Eventually([] { return Playerctl({"next"}).exitCode == 0; }))
        << "zentrel-web did not answer again";
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent command 40048"});
}

// A hung player: a command that does not reach it fails with an error
// that says so, rather than ending as if done.
TEST_F(Mpris, ACommandAHungPlayerDoesNotTakeFails)
{
    const pid_t playerProcess = WindowsProcessOf(*player_, "standin-player.exe");
    ASSERT_GT(playerProcess, 0) << "no Linux process of the player";
    Frozen frozen(playerProcess);
    for (const char* command : {"stop", "next", "play-pause"}) {
        const RunResult result = Playerctl({command});
        EXPECT_NE(result.exitCode, 0) << command;
        EXPECT_NE(result.errors.find("org.zentrel.Remote.Error.NotAnswering"), std::string::npos)
            << command << ": " << result.errors;
    }
}

// A second zentrel-mpris for the same name says so and ends; the first
// keeps the name.
TEST_F(Mpris, ASecondBridgeOnTheSameNameEndsWithALine)
{
    Child second({kMpris, "--url", url_});
    const std::optional<int> exitCode = second.WaitForExit(20s);
    ASSERT_TRUE(exitCode) << "the second zentrel-mpris kept running";
    EXPECT_EQ(*exitCode, 3);
    const std::vector<std::string> lines = second.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("cannot own " + kBusName), std::string::npos) << lines[0];
    EXPECT_TRUE(NameOnBus());
    ASSERT_EQ(Playerctl({"next"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent command 40048"});
}

// MPRIS suggests NAME.instanceN for a second instance of a player.
TEST_F(Mpris, AnInstanceNameIsAccepted)
{
    Child second({kMpris, "--url", url_, "--name", "zentrel.instance2"});
    EXPECT_TRUE(Eventually([] {
        const std::string players = RunProgram({"playerctl", "--list-all"}).output;
        return players.find("zentrel.instance2") != std::string::npos;
    })) << "org.mpris.MediaPlayer2.zentrel.instance2 did not appear";
}

// ---------------------------------------------------------------- bad input

TEST_F(Mpris, CallsWithWrongArgumentsGetAnErrorAndChangeNothing)
{
    const std::vector<std::string> dbusSend{"dbus-send", "--session", "--print-reply",
                                            "--dest=" + kBusName, kObjectPath};
    auto call = [&](std::vector<std::string> rest) {
        std::vector<std::string> argv = dbusSend;
        argv.insert(argv.end(), rest.begin(), rest.end());
        return RunProgram(argv);
    };
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {"Seek with a string",
         {"org.mpris.MediaPlayer2.Player.Seek", "string:ten"},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"SetPosition without a track",
         {"org.mpris.MediaPlayer2.Player.SetPosition", "int64:1000"},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Volume as a string",
         {"org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player",
          "string:Volume", "variant:string:loud"},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Volume not a number",
         {"org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player",
          "string:Volume", "variant:double:nan"},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        // Track is a value the player cannot take (NotSupported); this is none.
        {"LoopStatus outside the list",
         {"org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player",
          "string:LoopStatus", "variant:string:Bogus"},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"OpenUri",
         {"org.mpris.MediaPlayer2.Player.OpenUri", "string:file:///music/a.mp3"},
         "org.zentrel.Remote.Error.NotSupported"},
        {"an unknown method", {"org.mpris.MediaPlayer2.Player.Rewind"}, "UnknownMethod"},
    };
    for (const auto& c : cases) {
        const RunResult result = call(c.arguments);
        EXPECT_NE(result.exitCode, 0) << c.name;
        EXPECT_NE(result.errors.find(c.error), std::string::npos)
            << c.name << ": " << result.errors;
    }
    // MPRIS: a position for another track than the current one is ignored.
    EXPECT_EQ(call({"org.mpris.MediaPlayer2.Player.SetPosition",
                    "objpath:/org/zentrel/Remote/Track/2", "int64:30000000"})
                  .exitCode,
              0);
    ExpectNothingBefore({"volume", "0.5"}, "sent request 122(128)");
    EXPECT_EQ(Ask({"status"}), "Playing");
    EXPECT_FALSE(mpris_->WaitForExit(0ms)) << "zentrel-mpris ended";
}

TEST_F(Mpris, ABadCommandLineGivesOneLineAndExitCode2)
{
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{"--url", "nonsense"}, "--url nonsense: "},
        {{"--url", "https://127.0.0.1:8642/"}, "only http://"},
        {{"--url", url_ + "elsewhere/"}, "is not zentrel-web"},
        {{"--url", "http://127.0.0.1:1/"}, "cannot reach zentrel-web"},  // after 5 s of trying
        {{"--url", url_, "--token-file", "/nonexistent/token"}, "cannot read the token file"},
        {{"--name", "9lives"}, "--name 9lives: "},
        {{"--name", "zentrel..two"}, "--name zentrel..two: "},
        {{"--name", "zentrel.2"}, "--name zentrel.2: "},
        {{"--name", "zentrel."}, "--name zentrel.: "},
        {{"--volume", "11"}, "unknown option --volume"},
        {{"--url"}, "--url needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kMpris};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const RunResult result = RunProgram(argv);
        EXPECT_EQ(result.exitCode, 2) << c.arguments[0];
        EXPECT_NE(result.errors.find(c.says), std::string::npos) << result.errors;
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    }
}

TEST_F(Mpris, ATokenIsSentAndAWrongOneGivesExitCode2)
{
    // A listener beside loopback wants the token; zentrel-web makes it.
    const fs::path tokenFile = runtimeDir_ / "web-token.txt";
    const fs::path wrongFile = runtimeDir_ / "wrong-token.txt";
    std::ofstream(wrongFile) << "0123456789abcdef0123456789abcdef\n";
    mpris_.reset();
    web_.reset();
    StartWeb("0.0.0.0:0", {"--token-file", "Z:" + tokenFile.string()});

    for (const auto& file : {std::optional<fs::path>(), std::optional<fs::path>(wrongFile)}) {
        std::vector<std::string> argv{kMpris, "--url", url_};
        if (file) argv.insert(argv.end(), {"--token-file", file->string()});
        const RunResult result = RunProgram(argv);
        EXPECT_EQ(result.exitCode, 2) << result.errors;
        EXPECT_NE(result.errors.find("refused the token"), std::string::npos) << result.errors;
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    }

    ASSERT_TRUE(fs::exists(tokenFile));
    StartMpris({"--token-file", tokenFile.string()});
    EXPECT_TRUE(Eventually(NameOnBus));
    ASSERT_EQ(Playerctl({"next"}).exitCode, 0);
    EXPECT_EQ(NewPlayerChanges(1), std::vector<std::string>{"sent command 40048"});
}

// ---------------------------------------------------------------- an older zentrel-web, scripted

// A state as an older zentrel-web sends it: no picture path, and the
// picture served by GET /api/v1/art.
nlohmann::json OlderWebState(int revision, int entry, int position, bool art = false,
                             int volume = 200)
{
    nlohmann::json state = nlohmann::json::parse(R"({
        "player":{"running":true,"pid":32,"name":"Winamp player","executable":"standin-player.exe",
                  "maxVolume":255},
        "status":"playing","playback":"playing","length":600,"shuffle":false,"repeat":false,
        "rating":0,"playlist":{"count":4}})");
    const std::string title = "Entry " + std::to_string(entry);
    state["track"] = {{"nowPlaying", title}, {"title", title}, {"art", art}};
    state["playlist"]["current"] = entry;
    state["position"] = position;
    state["volume"] = volume;
    state["revision"] = revision;
    return state;
}

// zentrel-mpris against a stand-in of zentrel-web in this process: no Wine,
// and the order in which the stand-in answers is the test's to choose.
class MprisBesideAnOlderWeb : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
        runtimeDir_ =
            fs::temp_directory_path() / ("mpris-older-test-" + std::to_string(::getpid()));
        fs::create_directories(runtimeDir_);
        fs::permissions(runtimeDir_, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        mpris_ = std::make_unique<Child>(std::vector<std::string>{kMpris, "--url", web_.Url()});
        ASSERT_TRUE(Eventually(NameOnBus)) << "zentrel-mpris did not take " << kBusName;
        ASSERT_TRUE(web_.WaitForRequests("/api/v1/events", 1));
        monitor_ = std::make_unique<Child>(
            std::vector<std::string>{"gdbus", "monitor", "--session", "--dest", kBusName});
        ASSERT_TRUE(monitor_->WaitForLineWith("Monitoring signals"));
    }

    void TearDown() override
    {
        if (HasFailure()) {
            for (const std::string& line : mpris_->Lines())
                std::cerr << "zentrel-mpris: " << line << "\n";
        }
        monitor_.reset();
        mpris_.reset();
        std::error_code ignored;
        fs::remove_all(runtimeDir_, ignored);
    }

    // The picture file that mpris:artUrl names, as read now.
    std::string PictureNamed(const std::string& url)
    {
        const std::string scheme = "file://";
        if (url.rfind(scheme, 0) != 0) return "(not a file URL: " + url + ")";
        std::ifstream file(url.substr(scheme.size()), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    }

    fs::path runtimeDir_;
    WebStandIn web_{OlderWebState(1, 0, 30)};
    std::unique_ptr<Child> mpris_;
    std::unique_ptr<Child> monitor_;
};

// The bus is never kept waiting for the network: a call made while the
// new entry's picture is on its way is answered from the state, and the
// picture follows in a PropertiesChanged of its own.
TEST_F(MprisBesideAnOlderWeb, APictureOnItsWayHoldsNoCallUp)
{
    web_.Hold("/api/v1/art");
    web_.Publish(OlderWebState(2, 1, 0, true));
    ASSERT_TRUE(web_.WaitForRequests("/api/v1/art", 1)) << "the picture was not asked for";

    EXPECT_EQ(Ask({"metadata", "title"}), "Entry 1");
    EXPECT_EQ(Ask({"metadata", "mpris:artUrl"}), "");
    // Only once the call has been answered does the picture come.
    web_.Release("/api/v1/art", "picture of entry 1");
    EXPECT_TRUE(monitor_->WaitForLineWith("mpris:artUrl", 10s)) << "no PropertiesChanged with it";
    EXPECT_EQ(PictureNamed(Ask({"metadata", "mpris:artUrl"})), "picture of entry 1");
}

// A picture that comes after its entry has gone is not shown for the next.
TEST_F(MprisBesideAnOlderWeb, APictureThatComesTooLateIsDropped)
{
    web_.Hold("/api/v1/art");
    web_.Publish(OlderWebState(2, 1, 0, true));
    ASSERT_TRUE(web_.WaitForRequests("/api/v1/art", 1));
    web_.Publish(OlderWebState(3, 2, 0, true));
    ASSERT_TRUE(Eventually([] { return Ask({"metadata", "title"}) == "Entry 2"; }, 10s));

    web_.SetPicture("picture of entry 2");
    web_.Release("/api/v1/art", "picture of entry 1");
    ASSERT_TRUE(web_.WaitForRequests("/api/v1/art", 2)) << "entry 2's picture was not asked for";
    EXPECT_TRUE(monitor_->WaitForLineWith("mpris:artUrl", 10s)) << "no PropertiesChanged with it";
    EXPECT_EQ(PictureNamed(Ask({"metadata", "mpris:artUrl"})), "picture of entry 2");
    std::vector<std::string> pictures;
    for (const std::string& line : monitor_->Lines()) {
        if (line.find("mpris:artUrl") != std::string::npos) pictures.push_back(line);
    }
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_NE(pictures[0].find("'Entry 2'"), std::string::npos) << pictures[0];
}

// A frozen zentrel-web, resumed while playing, answers the state read
// that waited for it with the state from before the freeze, and streams
// the fresh one right after: the position does not jump back to before
// the freeze, and nothing is told as a seek but a real one.
TEST_F(MprisBesideAnOlderWeb, AStateReadHeldByAFreezeIsNoSeek)
{
    const auto streamed = std::chrono::steady_clock::now();
    const std::size_t reads = web_.Requests("/api/v1/state");
    web_.Hold("/api/v1/state");
    // zentrel-mpris asks for the state once the stream has been silent.
    ASSERT_TRUE(web_.WaitForRequests("/api/v1/state", reads + 1)) << "no state read";
    web_.Release("/api/v1/state", OlderWebState(1, 0, 30).dump());
    ASSERT_TRUE(web_.WaitForClosed("/api/v1/state", reads + 1));
    const double frozenFor =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - streamed).count();
    web_.Publish(OlderWebState(2, 0, 30 + static_cast<int>(std::lround(frozenFor))));
    // What comes after all that shows that it has been taken.
    web_.Publish(OlderWebState(3, 0, 30 + static_cast<int>(std::lround(frozenFor)), false, 100));
    ASSERT_TRUE(monitor_->WaitForLineWith("'Volume'", 10s));

    std::vector<std::string> seeks;
    for (const std::string& line : monitor_->Lines()) {
        if (line.find("Seeked") != std::string::npos) seeks.push_back(line);
    }
    EXPECT_LE(seeks.size(), 1u);
    for (const std::string& seek : seeks) {
        EXPECT_EQ(seek.find("int64 30000000,"), std::string::npos) << "jumped back: " << seek;
    }
}

}  // namespace
}  // namespace zentrel::test
